/*
 * Keeps a value against a maximum and signals changes and the finish; the render variant derives
 * both numbers from elapsed and remaining seconds. The finish is tested only when the value
 * changes, so a lowered maximum alone does not finish a model.
 */
#include "server/window/ProgressModel.h"

ProgressModel::ProgressModel(QObject* parent)
    : QObject(parent)
{
}

double ProgressModel::fraction() const
{
    // A maximum of 0 or less leaves nothing to go (and no division by zero).
    if (_indeterminate || _finished || _maximum <= 0.0)
        return 1.0;
    return _currentValue / _maximum;
}

void ProgressModel::setCurrentValue(double value)
{
    if (value == _currentValue)
        return;
    _currentValue = value;
    emit currentValueChanged();
    if (!_finished && !_indeterminate && value >= _maximum) {
        _finished = true;
        emit finished();
    }
}

void ProgressModel::setIndeterminate(bool indeterminate)
{
    if (indeterminate == _indeterminate)
        return;
    _indeterminate = indeterminate;
    // Lets the model finish again once it is determinate.
    if (indeterminate)
        _finished = false;
    emit indeterminateChanged();
}

void ProgressModel::setMaximum(double maximum)
{
    if (maximum == _maximum)
        return;
    _maximum = maximum;
    emit maximumChanged();
}

void ProgressModel::reset()
{
    // No signal is emitted, and the maximum and the indeterminate state stay.
    _finished = false;
    _currentValue = 0.0;
}

ProgressModelRender::ProgressModelRender(QObject* parent)
    : ProgressModel(parent)
{
}

void ProgressModelRender::addElapsed(double seconds)
{
    _elapsed += seconds;
    // The maximum goes first: with 4 s elapsed and 0.5 s remaining, adding 1 s gives 5 of 5.5,
    // while 5 against the old 4.5 would finish the model.
    setMaximum(_elapsed + _remaining);
    setCurrentValue(_elapsed);
}

void ProgressModelRender::setRemaining(double seconds)
{
    _remaining = seconds;
    setMaximum(seconds + _elapsed);
}

void ProgressModelRender::reset()
{
    ProgressModel::reset();
    _elapsed = 0.0;
}
