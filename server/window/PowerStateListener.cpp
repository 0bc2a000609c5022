/*
 * Turns readings of the power source into a stored state and callbacks on a change. Init hands the
 * source a lambda and keeps what Start returns as the first state; later readings pass through
 * that lambda to SourceChanged, which maps odd values to unknown and drops repeats. With
 * UPowerSource the readings come from a D-Bus signal, so they need a running Qt event loop.
 */
#include "server/window/PowerStateListener.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>

namespace {

const char* const kUPowerService = "org.freedesktop.UPower";
const char* const kUPowerPath = "/org/freedesktop/UPower";
const char* const kUPowerInterface = "org.freedesktop.UPower";

}

int UPowerSource::Start(std::function<void(int source)> onChange)
{
    _onChange = std::move(onChange);
    if (!_bus.isConnected())
        return PowerSourceUnknown;
    // Subscribed before the first read; the other way round, a change between the two would go
    // unnoticed.
    _bus.connect(kUPowerService, kUPowerPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                this, SLOT(_propertiesChanged(QString, QVariantMap, QStringList)));
    return ReadSource();
}

int UPowerSource::ReadSource() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kUPowerService, kUPowerPath,
                                                       "org.freedesktop.DBus.Properties", "Get");
    call << QString(kUPowerInterface) << QString("OnBattery");
    // Blocks the calling thread for up to 2000 ms; an error or a timeout gives an invalid reply
    // and so the unknown source.
    const QDBusReply<QDBusVariant> reply = _bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid())
        return PowerSourceUnknown;
    const QVariant value = reply.value().variant();
    // toBool() would also convert other types, so a property that is not a bool counts as unknown.
    if (value.type() != QVariant::Bool)
        return PowerSourceUnknown;
    return value.toBool() ? PowerSourceBattery : PowerSourceWall;
}

void UPowerSource::_propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                      const QStringList&)
{
    // A property named only in the invalidated list brings no value and is passed over.
    if (interfaceName != kUPowerInterface || !changed.contains("OnBattery") || !_onChange)
        return;
    _onChange(changed.value("OnBattery").toBool() ? PowerSourceBattery : PowerSourceWall);
}

PowerStateListener::PowerStateListener(std::unique_ptr<IPowerSource> source) : _source(std::move(source))
{
    if (!_source)
        _source = std::make_unique<UPowerSource>();
}

PowerStateListener::~PowerStateListener() = default;

bool PowerStateListener::Init(NotifyCallback* callback, QCoreApplication* application, QWidget* window)
{
    if (!callback || !application || !window)
        return false;
    _callback = callback;
    _powerSource = _source->Start([this](int source) { SourceChanged(source); });
    // Set after Start, so a reading delivered during Start calls nobody, and Start's own result
    // then replaces it.
    _initialised = true;
    return true;
}

void PowerStateListener::SourceChanged(int source)
{
    // A source of 7, say, becomes 3 (unknown) before the comparison, so it is no change when the
    // state is already unknown.
    if (source < PowerSourceWall || source > PowerSourceUnknown)
        source = PowerSourceUnknown;
    // A repeated reading (UPower also signals unrelated property changes) is no change.
    if (source == _powerSource)
        return;
    _powerSource = source;
    if (_initialised && _callback)
        _callback->PowerSourceChanged(source);
}

std::string PowerStateListener::GetPowerSourceName() const
{
    switch (_powerSource)
    {
    case PowerSourceWall: return "wall";
    case PowerSourceBattery: return "battery";
    case PowerSourceUPS: return "UPS";
    default: return "unknown";
    }
}
