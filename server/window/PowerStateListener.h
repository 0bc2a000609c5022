#pragma once

// Learns whether the machine runs on its battery and reports each change of the power source.
// The source is read through IPowerSource (UPower on the system bus for the desktop); the first
// reading is the starting state and is not reported.

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QCoreApplication;
class QWidget;

enum PowerSource
{
    PowerSourceWall = 0,
    PowerSourceBattery = 1,
    PowerSourceUPS = 2,
    PowerSourceUnknown = 3
};

class IPowerSource
{
public:
    virtual ~IPowerSource() = default;
    // Starts watching; onChange receives each new reading. Returns the current source.
    virtual int Start(std::function<void(int source)> onChange) = 0;
};

// UPower's "OnBattery" property and its PropertiesChanged signal. Without UPower or a system bus
// the source is unknown and never changes. UPower cannot tell a UPS apart, so it is never given.
class UPowerSource : public QObject, public IPowerSource
{
    Q_OBJECT

public:
    explicit UPowerSource(QDBusConnection bus = QDBusConnection::systemBus()) : _bus(std::move(bus)) {}
    int Start(std::function<void(int source)> onChange) override;

private slots:
    void _propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                            const QStringList& invalidated);

private:
    int ReadSource() const;

    QDBusConnection _bus;
    std::function<void(int)> _onChange;
};

class PowerStateListener
{
public:
    class NotifyCallback
    {
    public:
        virtual ~NotifyCallback() = default;
        virtual void PowerSourceChanged(int /*source*/) {}
    };

    // source defaults to UPower.
    explicit PowerStateListener(std::unique_ptr<IPowerSource> source = nullptr);
    ~PowerStateListener();

    // False when any argument is null; else reads the current source and watches for changes.
    bool Init(NotifyCallback* callback, QCoreApplication* application, QWidget* window);
    bool IsOnBattery() const { return _powerSource == PowerSourceBattery; }
    int GetPowerSource() const { return _powerSource; }
    std::string GetPowerSourceName() const;

private:
    void SourceChanged(int source);

    std::unique_ptr<IPowerSource> _source;
    NotifyCallback* _callback = nullptr;
    int _powerSource = PowerSourceUnknown;
    bool _initialised = false;
};
