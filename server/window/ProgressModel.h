#pragma once

#include <QMetaType>
#include <QObject>

// The quality a render is followed to: preview, good, excellent.
enum QualityMode
{
    QualityLow = 0,
    QualityMid = 1,
    QualityHigh = 2
};
Q_DECLARE_METATYPE(QualityMode)

// A progress value with Qt signals. It starts indeterminate (fraction 1.0) and finishes once,
// when a determinate value reaches the maximum.
class ProgressModel : public QObject
{
    Q_OBJECT

public:
    explicit ProgressModel(QObject* parent = nullptr);

    double currentValue() const { return _currentValue; }
    double maximum() const { return _maximum; }
    bool isFinished() const { return _finished; }
    bool isIndeterminate() const { return _indeterminate; }
    double fraction() const;

    void setCurrentValue(double value);
    void setIndeterminate(bool indeterminate);
    void setMaximum(double maximum);
    virtual void reset();

signals:
    void finished();
    void currentValueChanged();
    void maximumChanged();
    void indeterminateChanged();

private:
    bool _finished = false;
    bool _indeterminate = true;
    double _maximum = 1.0;
    double _currentValue = 0.0;
};

// Render time against the estimate still needed for one quality, in seconds: the maximum is
// elapsed + remaining and the current value the elapsed time.
class ProgressModelRender : public ProgressModel
{
    Q_OBJECT

public:
    explicit ProgressModelRender(QObject* parent = nullptr);

    void addElapsed(double seconds);
    void setRemaining(double seconds);
    double elapsed() const { return _elapsed; }
    double remaining() const { return _remaining; }
    void reset() override;

private:
    double _elapsed = 0.0;
    double _remaining = 0.0;
};
