#pragma once

namespace Corvane {

// A spectrum sampled at equal wavelength steps (nanometres). Sample i lies at
// minimum + i * step; outside [minimum, maximum] the amplitude is 0.
class SpectrumUniform
{
public:
    SpectrumUniform();
    SpectrumUniform(float minWaveLen, float maxWaveLen, int count, const float* values);
    SpectrumUniform(float minWaveLen, float maxWaveLen, float step, const float* values);
    SpectrumUniform(const SpectrumUniform& other);
    SpectrumUniform& operator=(const SpectrumUniform& other);
    ~SpectrumUniform();

    // count samples from the minimum to the maximum inclusive.
    bool InitSpectra(float minWaveLen, float maxWaveLen, int count);
    // Samples from the minimum up to, but not including, the maximum when the range is a whole
    // number of steps.
    bool InitSpectra(float minWaveLen, float maxWaveLen, float step);

    float GetInterpolated(float waveLen) const;
    float* GetDataPtr() { return _samples; }
    const float* GetDataPtr() const { return _samples; }
    int GetNumData() const { return _count; }
    float GetMinWaveLen() const { return _minWaveLen; }
    float GetMaxWaveLen() const { return _maxWaveLen; }
    float GetWaveLenStep() const { return _step; }

    // Planck's law from 380 to 775 nm, scaled by 1e-28 in place of 2hc^2.
    bool Create_BB_Spectrum(float temperature);
    // The CIE daylight method; temperatures from 4000 to 25000 K.
    bool Create_DT_Spectrum(float temperature);

protected:
    void _Free();

    float* _samples = nullptr;
    int _count = 0;
    float _minWaveLen = 370.0f;
    float _maxWaveLen = 870.0f;
    float _step = 5.0f;
};

// A spectrum given as amplitudes at increasing, arbitrary wavelengths; clamps at both ends.
class SpectrumIrregular
{
public:
    SpectrumIrregular();
    SpectrumIrregular(int count, const float* waveLengths, const float* amplitudes);
    SpectrumIrregular(const SpectrumIrregular& other);
    SpectrumIrregular& operator=(const SpectrumIrregular& other);
    ~SpectrumIrregular();

    // Validates the first and last wavelength and allocates; the caller fills both arrays.
    bool InitSpectra(int count, const float* waveLengths);

    float GetInterpolated(float waveLen) const;
    float* GetWaveLengthDataPtr() { return _waveLengths; }
    float* GetAmplitudeDataPtr() { return _amplitudes; }
    const float* GetWaveLengthDataPtr() const { return _waveLengths; }
    const float* GetAmplitudeDataPtr() const { return _amplitudes; }
    int GetNumData() const { return _count; }
    float GetMinWaveLen() const { return _minWaveLen; }
    float GetMaxWaveLen() const { return _maxWaveLen; }

protected:
    void _Free();

    float* _waveLengths = nullptr;
    float* _amplitudes = nullptr;
    int _count = 0;
    float _minWaveLen = 370.0f;
    float _maxWaveLen = 870.0f;
};

const SpectrumUniform& Get_CIE_Light_A();
const SpectrumUniform& Get_CIE_Light_B();
const SpectrumUniform& Get_CIE_Light_C();
const SpectrumUniform& Get_CIE_Light_D65();
const SpectrumUniform& Get_CIE_Light_F();

}
