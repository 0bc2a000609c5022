/*
 * Stores spectra as owned float arrays and reads them back by linear interpolation, on an even
 * wavelength grid or at arbitrary points. The constructors cannot report failure: when InitSpectra
 * refuses the input, the spectrum keeps a sample count of 0 and interpolates to 0. InitSpectra
 * frees the old samples before it validates and leaves the new ones uninitialized, so they must be
 * filled before they are read. The generated spectra and the built-in illuminants share one grid,
 * 380 to 780 in steps of 5, which gives 80 samples ending at 775.
 */
#include "core/Spectrum.h"

#include "core/CieTables.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Corvane {

namespace {

// Infinite or NaN bounds would make the step or the sample index meaningless.
bool FiniteRange(float minWaveLen, float maxWaveLen)
{
    return std::isfinite(minWaveLen) && std::isfinite(maxWaveLen);
}

// Answers null instead of throwing when memory runs out, so callers must test the pointer; the
// values are uninitialized.
float* AllocateFloats(int count)
{
    return new (std::nothrow) float[static_cast<size_t>(count)];
}

}

// ---- SpectrumUniform ----

SpectrumUniform::SpectrumUniform() = default;

// The type of the third argument picks the constructor: 5 asks for five samples, 5.0f for a step
// of 5 nm. With null values the samples are left for the caller to fill through GetDataPtr.
SpectrumUniform::SpectrumUniform(float minWaveLen, float maxWaveLen, int count, const float* values)
{
    if (InitSpectra(minWaveLen, maxWaveLen, count) && values != nullptr) {
        std::memcpy(_samples, values, sizeof(float) * static_cast<size_t>(_count));
    }
}

// values must hold as many floats as the range yields, since the count is derived here and not
// passed in.
SpectrumUniform::SpectrumUniform(float minWaveLen, float maxWaveLen, float step, const float* values)
{
    if (InitSpectra(minWaveLen, maxWaveLen, step) && values != nullptr) {
        std::memcpy(_samples, values, sizeof(float) * static_cast<size_t>(_count));
    }
}

// Copies own their samples; a shallow copy would free them twice.
SpectrumUniform::SpectrumUniform(const SpectrumUniform& other) { *this = other; }

// When the allocation fails, the range and step are still taken over but the count stays 0, so the
// result reads as an empty spectrum.
SpectrumUniform& SpectrumUniform::operator=(const SpectrumUniform& other)
{
    // Without this test _Free would delete the very samples that are to be copied.
    if (this == &other) {
        return *this;
    }
    _Free();
    _minWaveLen = other._minWaveLen;
    _maxWaveLen = other._maxWaveLen;
    _step = other._step;
    if (other._count > 0) {
        _samples = AllocateFloats(other._count);
        if (_samples != nullptr) {
            std::memcpy(_samples, other._samples, sizeof(float) * static_cast<size_t>(other._count));
            _count = other._count;
        }
    }
    return *this;
}

SpectrumUniform::~SpectrumUniform() { _Free(); }

// Resets the pointer and the count together, so a repeated call does nothing and GetInterpolated
// sees an empty spectrum.
void SpectrumUniform::_Free()
{
    delete[] _samples;
    _samples = nullptr;
    _count = 0;
}

bool SpectrumUniform::InitSpectra(float minWaveLen, float maxWaveLen, int count)
{
    _Free();
    // Two samples are the minimum because the step divides by count - 1. A refusal here leaves the
    // earlier range and step in place, but not the samples.
    if (count < 2 || minWaveLen >= maxWaveLen || !FiniteRange(minWaveLen, maxWaveLen)) {
        return false;
    }
    _minWaveLen = minWaveLen;
    _maxWaveLen = maxWaveLen;
    // count samples enclose count - 1 steps: 400 to 700 with 4 samples gives a step of 100.
    _step = (maxWaveLen - minWaveLen) / static_cast<float>(count - 1);
    _samples = AllocateFloats(count);
    if (_samples == nullptr) {
        return false;
    }
    _count = count;
    return true;
}

bool SpectrumUniform::InitSpectra(float minWaveLen, float maxWaveLen, float step)
{
    _Free();
    // The negated comparison refuses a NaN step as well as zero and negative ones.
    if (!(step > 0.0f) || minWaveLen >= maxWaveLen || !FiniteRange(minWaveLen, maxWaveLen)) {
        return false;
    }
    // A step so small that the count does not fit an int cannot be sampled; converting it would
    // be undefined.
    const double steps = (static_cast<double>(maxWaveLen) - minWaveLen) / step;
    if (!(steps < static_cast<double>(std::numeric_limits<int>::max()))) {
        return false;
    }
    // Truncation drops a partial last step: 400 to 500 in steps of 30 gives 3 samples, at 400, 430
    // and 460.
    const int count = static_cast<int>((maxWaveLen - minWaveLen) / step);
    _minWaveLen = minWaveLen;
    _maxWaveLen = maxWaveLen;
    _step = step;
    // A step wider than the range leaves nothing to sample.
    if (count < 1) {
        return false;
    }
    _samples = AllocateFloats(count);
    if (_samples == nullptr) {
        return false;
    }
    _count = count;
    return true;
}

float SpectrumUniform::GetInterpolated(float waveLen) const
{
    // Written as "not inside" so that a NaN wavelength answers 0 instead of reaching the index.
    if (_samples == nullptr || _count <= 0 || !(waveLen >= _minWaveLen && waveLen <= _maxWaveLen)) {
        return 0.0f;
    }
    const float t = (waveLen - _minWaveLen) / _step;
    const int i = static_cast<int>(t);
    // Between the last sample and the maximum the last value is held, which also keeps i + 1
    // inside the array. With 80 samples from 380 in steps of 5, 778 gives t = 79.6 and i = 79.
    if (i + 1 >= _count) {
        return _samples[_count - 1];
    }
    // On a grid from 380 in steps of 5, 383 gives t = 0.6, so the result is 0.4 of sample 0 plus
    // 0.6 of sample 1.
    const float f = t - static_cast<float>(i);
    return (1.0f - f) * _samples[i] + f * _samples[i + 1];
}

bool SpectrumUniform::Create_BB_Spectrum(float temperature)
{
    if (!InitSpectra(380.0f, 780.0f, 5.0f)) {
        return false;
    }
    constexpr double hc = 1.9864847851995999e-25;
    constexpr double k = 1.38066e-23;
    // lambda runs in metres beside the grid's nanometres: it starts at 380 nm and grows by 5 nm
    // per sample, so a change to the grid above must be repeated here. At 6500 K the first sample
    // comes to about 37.4.
    double lambda = 3.8e-7;
    for (int i = 0; i < _count; ++i) {
        const double l5 = lambda * lambda * lambda * lambda * lambda;
        _samples[i] = static_cast<float>(1e-28 / ((std::exp(hc / (lambda * k * temperature)) - 1.0) * l5));
        lambda += 5e-9;
    }
    return true;
}

bool SpectrumUniform::Create_DT_Spectrum(float temperature)
{
    // InitSpectra runs first, so a refused temperature discards the previous samples too.
    if (!InitSpectra(380.0f, 780.0f, 5.0f) || temperature < 4000.0f || temperature > 25000.0f) {
        return false;
    }
    const double t = temperature;
    const double a = 1e6 / (t * t);
    const double b = 1e9 / (t * t * t);
    const double c = 1e3 / t;
    // Two polynomials in 1/t meet at 7000 K. At 6500 K, a = 0.02367, b = 0.00364 and c = 0.15385
    // give x of about 0.3128, from which y follows as about 0.3292.
    const double x = t < 7000.0 ? 2.9678 * a - 4.607 * b + 0.09911 * c + 0.244063
                                : 1.9018 * a - 2.0064 * b + 0.24748 * c + 0.23704;
    const double y = 2.87 * x - 3.0 * x * x - 0.275;
    const double m = 0.0241 + 0.2562 * x - 0.7341 * y;
    const double m1 = (5.9114 * y - 1.7703 * x - 1.3515) / m;
    const double m2 = (0.03 - 31.4424 * x + 30.0717 * y) / m;
    // The second bound keeps the index below the table size if the grid is ever made longer.
    for (int i = 0; i < _count && i < Cie::CieTableSize; ++i) {
        _samples[i] = static_cast<float>(Cie::DaylightS0[i] + m1 * Cie::DaylightS1[i] + m2 * Cie::DaylightS2[i]);
    }
    return true;
}

// ---- SpectrumIrregular ----

SpectrumIrregular::SpectrumIrregular() = default;

// Null input leaves the spectrum empty. InitSpectra takes only the range from the wavelengths, so
// both arrays are copied here.
SpectrumIrregular::SpectrumIrregular(int count, const float* waveLengths, const float* amplitudes)
{
    if (waveLengths == nullptr || amplitudes == nullptr) {
        return;
    }
    if (InitSpectra(count, waveLengths)) {
        std::memcpy(_waveLengths, waveLengths, sizeof(float) * static_cast<size_t>(count));
        std::memcpy(_amplitudes, amplitudes, sizeof(float) * static_cast<size_t>(count));
    }
}

// The member initializers have already set both pointers to null, so the _Free inside the
// assignment has nothing to delete.
SpectrumIrregular::SpectrumIrregular(const SpectrumIrregular& other) { *this = other; }

SpectrumIrregular& SpectrumIrregular::operator=(const SpectrumIrregular& other)
{
    if (this == &other) {
        return *this;
    }
    _Free();
    _minWaveLen = other._minWaveLen;
    _maxWaveLen = other._maxWaveLen;
    if (other._count > 0) {
        _waveLengths = AllocateFloats(other._count);
        _amplitudes = AllocateFloats(other._count);
        // One of the two allocations may have succeeded; _Free releases it, and deleting the null
        // one does nothing.
        if (_waveLengths == nullptr || _amplitudes == nullptr) {
            _Free();
            return *this;
        }
        std::memcpy(_waveLengths, other._waveLengths, sizeof(float) * static_cast<size_t>(other._count));
        std::memcpy(_amplitudes, other._amplitudes, sizeof(float) * static_cast<size_t>(other._count));
        _count = other._count;
    }
    return *this;
}

SpectrumIrregular::~SpectrumIrregular() { _Free(); }

void SpectrumIrregular::_Free()
{
    delete[] _waveLengths;
    delete[] _amplitudes;
    _waveLengths = nullptr;
    _amplitudes = nullptr;
    _count = 0;
}

bool SpectrumIrregular::InitSpectra(int count, const float* waveLengths)
{
    _Free();
    // Only the two ends are compared, so the order of the wavelengths between them is up to the
    // caller. The negation also refuses a NaN at either end.
    if (count <= 1 || waveLengths == nullptr || !(waveLengths[0] < waveLengths[count - 1])) {
        return false;
    }
    _minWaveLen = waveLengths[0];
    _maxWaveLen = waveLengths[count - 1];
    _waveLengths = AllocateFloats(count);
    _amplitudes = AllocateFloats(count);
    if (_waveLengths == nullptr || _amplitudes == nullptr) {
        _Free();
        return false;
    }
    _count = count;
    return true;
}

float SpectrumIrregular::GetInterpolated(float waveLen) const
{
    if (_count <= 0) {
        return 0.0f;
    }
    if (waveLen <= _minWaveLen) {
        return _amplitudes[0];
    }
    if (waveLen >= _maxWaveLen) {
        return _amplitudes[_count - 1];
    }
    for (int i = 0; i + 1 < _count; ++i) {
        if (_waveLengths[i] == waveLen) {
            return _amplitudes[i];
        }
        // The first point beyond waveLen closes the segment: with amplitudes 1 at 400 and 3 at
        // 450, 410 gives f = 0.2 and a result of 1.4.
        if (_waveLengths[i + 1] > waveLen) {
            const float span = _waveLengths[i + 1] - _waveLengths[i];
            // Wavelengths out of order would otherwise divide by zero.
            if (!(span > 0.0f)) {
                return _amplitudes[i];
            }
            const float f = (waveLen - _waveLengths[i]) / span;
            return _amplitudes[i] + f * (_amplitudes[i + 1] - _amplitudes[i]);
        }
    }
    // A NaN wavelength fails each comparison above and ends here.
    return _amplitudes[_count - 1];
}

// ---- Built-in illuminants ----

// Function-local statics make the first call safe from any thread.
const SpectrumUniform& Get_CIE_Light_A()
{
    // The constructor copies 80 values, so the table must hold at least that many. The returned
    // reference stays valid until static objects are destroyed at exit.
    static const SpectrumUniform s(380.0f, 780.0f, 5.0f, Cie::IlluminantA);
    return s;
}

const SpectrumUniform& Get_CIE_Light_B()
{
    static const SpectrumUniform s(380.0f, 780.0f, 5.0f, Cie::IlluminantB);
    return s;
}

const SpectrumUniform& Get_CIE_Light_C()
{
    static const SpectrumUniform s(380.0f, 780.0f, 5.0f, Cie::IlluminantC);
    return s;
}

const SpectrumUniform& Get_CIE_Light_D65()
{
    // The initializer runs once: if its allocation failed, the spectrum would stay empty for the
    // rest of the run.
    static const SpectrumUniform s(380.0f, 780.0f, 5.0f, Cie::IlluminantD65);
    return s;
}

const SpectrumUniform& Get_CIE_Light_F()
{
    static const SpectrumUniform s(380.0f, 780.0f, 5.0f, Cie::IlluminantF);
    return s;
}

}
