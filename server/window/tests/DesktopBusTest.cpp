// The desktop adapters against a private message bus of their own, with fake services standing
// in for the file manager, UPower and a task bar. The fakes live on their own thread, since the
// adapters wait for their answers on the GUI thread. Skipped where dbus-daemon is not installed.

#include "server/window/PowerStateListener.h"
#include "server/window/ProgressViewTaskbar.h"
#include "server/window/ShellHelpers.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs a dbus-daemon as a child process for the lifetime of the object. An empty `_address` is the
// one sign of failure: daemon not found, not started, or no address printed in time.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return;
        // `--nofork` keeps the daemon our direct child, so that the destructor's kill() reaches
        // it; `--print-address=1` sends the address to standard output, where readLine() picks it
        // up.
        _daemon.start(daemon, {"--session", "--nofork", "--print-address=1"});
        if (!_daemon.waitForStarted(5000))
            return;
        while (_address.isEmpty() && _daemon.waitForReadyRead(5000))
            _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Connection names are shared by the whole process, and connectToBus() hands back an
        // existing connection of the same name. Without this the next test would get one to a
        // daemon already killed.
        QDBusConnection::disconnectFromBus("adapter");
        QDBusConnection::disconnectFromBus("services");
        _daemon.kill();
        _daemon.waitForFinished(5000);
    }
    bool IsUp() const { return !_address.isEmpty(); }
    QDBusConnection Connect(const QString& name) { return QDBusConnection::connectToBus(_address, name); }

private:
    QProcess _daemon;
    QString _address;
};

// ShowItems runs on the service thread while the test calls Shown() from its own, hence the mutex
// and the returned copy. The class info sets the interface name that the slots are exported under.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList Shown()
    {
        QMutexLocker lock(&_mutex);
        return _shown;
    }

public slots:
    // The unused second string must stay: the D-Bus signature is built from the parameters, and a
    // call with two arguments would not match without it.
    void ShowItems(const QStringList& uris, const QString&)
    {
        QMutexLocker lock(&_mutex);
        _shown += uris;
    }

private:
    QMutex _mutex;
    QStringList _shown;
};

// The property is read on the service thread and set by the test, so the flag is atomic. Setting
// it announces nothing; a test has to send the change signal itself.
class FakeUPower : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ OnBattery)

public:
    bool OnBattery() const { return onBattery; }
    std::atomic<bool> onBattery{false};
};

class FakeTaskBar : public QObject
{
    Q_OBJECT

public:
    QList<QVariantMap> Updates()
    {
        QMutexLocker lock(&_mutex);
        return _updates;
    }

public slots:
    void Update(const QString& appUri, const QVariantMap& properties)
    {
        QMutexLocker lock(&_mutex);
        if (appUri == "application://prismhost.desktop")
            _updates.append(properties);
    }

private:
    QMutex _mutex;
    QList<QVariantMap> _updates;
};

// Fakes and adapters get separate connections, so that calls between them pass through the daemon.
// `bus` is declared first and so destroyed last, after the thread and both connection handles.
struct DesktopBusFixture : ::testing::Test
{
    void SetUp() override
    {
        // TearDown still runs after a skip; stopping a thread that was never started returns at
        // once.
        if (!bus.IsUp())
            GTEST_SKIP() << "no dbus-daemon to run a private bus";
        services = bus.Connect("services");
        adapter = bus.Connect("adapter");
        ASSERT_TRUE(services.isConnected());
        ASSERT_TRUE(adapter.isConnected());
        serviceThread.start();
    }
    void TearDown() override { StopServices(); }
    // The fakes may only go once their thread has stopped.
    void StopServices()
    {
        // Tests with a fake call this themselves, because the fake is a local and is gone before
        // TearDown. The second call then finds the thread finished and does nothing.
        serviceThread.quit();
        serviceThread.wait();
    }
    // Moves a fake onto the service thread and offers it on the bus.
    void Offer(QObject* fake, const QString& service, const QString& path, QDBusConnection::RegisterOptions options)
    {
        // Moved before it is registered, so that no call can reach the fake on the GUI thread,
        // which may be blocked waiting for the reply.
        fake->moveToThread(&serviceThread);
        ASSERT_TRUE(services.registerService(service));
        ASSERT_TRUE(services.registerObject(path, fake, options));
    }

    PrivateBus bus;
    QDBusConnection services{""};
    QDBusConnection adapter{""};
    QThread serviceThread;
};

class RecordingCallback : public PowerStateListener::NotifyCallback
{
public:
    void PowerSourceChanged(int source) override { reports.push_back(source); }
    std::vector<int> reports;
};

}

TEST_F(DesktopBusFixture, TheFileManagerIsAskedWithTheFileUrlUnchanged)
{
    FakeFileManager fake;
    Offer(&fake, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", QDBusConnection::ExportAllSlots);
    DesktopShell shell(adapter);
    // A `#` left unescaped would start the URL fragment and cut the path off after "it's "; the
    // space and quotes would show up any shell-style splitting. The file need not exist.
    const QUrl file = QUrl::fromLocalFile("/tmp/-x dir/\"quoted\" it's #1.png");
    EXPECT_TRUE(shell.ShowItem(file));
    // Read without waiting, so ShowItem must not return before the call has been served.
    ASSERT_EQ(fake.Shown().size(), 1);
    EXPECT_EQ(QUrl(fake.Shown().first()).toLocalFile(), file.toLocalFile());
    StopServices();
}

TEST_F(DesktopBusFixture, WithoutAFileManagerShowItemFails)
{
    DesktopShell shell(adapter);
    EXPECT_FALSE(shell.ShowItem(QUrl::fromLocalFile("/tmp/a.png")));
}

TEST_F(DesktopBusFixture, UPowerGivesTheStartingSourceAndEachChange)
{
    FakeUPower fake;
    // Set before Init, which has to pick up the starting source without any signal.
    fake.onBattery = true;
    Offer(&fake, "org.freedesktop.UPower", "/org/freedesktop/UPower", QDBusConnection::ExportAllProperties);
    QWidget window;
    RecordingCallback callback;
    PowerStateListener listener(std::make_unique<UPowerSource>(adapter));
    ASSERT_TRUE(listener.Init(&callback, qApp, &window));
    EXPECT_TRUE(listener.IsOnBattery());

    auto announce = [&](const QString& interfaceName, bool onBattery) {
        // PropertiesChanged carries the interface, the changed values and the names of invalidated
        // properties. `fake.onBattery` stays true throughout, so the expected wall report has to
        // come from the signal's own map.
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/UPower", "org.freedesktop.DBus.Properties",
                                                         "PropertiesChanged");
        signal << interfaceName << QVariantMap{{"OnBattery", onBattery}} << QStringList();
        services.send(signal);
    };
    // Same path and signal but another interface: of the two announcements, exactly one may be
    // reported.
    announce("org.freedesktop.UPower.Device", false);
    announce("org.freedesktop.UPower", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !callback.reports.empty(); }, 5000));
    EXPECT_EQ(callback.reports, std::vector<int>({PowerSourceWall}));
    EXPECT_EQ(listener.GetPowerSourceName(), "wall");
    StopServices();
}

TEST_F(DesktopBusFixture, WithoutUPowerTheSourceIsUnknown)
{
    QWidget window;
    RecordingCallback callback;
    PowerStateListener listener(std::make_unique<UPowerSource>(adapter));
    // Init succeeds even without the service; its absence shows only in the source name.
    ASSERT_TRUE(listener.Init(&callback, qApp, &window));
    EXPECT_EQ(listener.GetPowerSourceName(), "unknown");
}

TEST_F(DesktopBusFixture, TheLauncherEntryCarriesTheProgress)
{
    FakeTaskBar fake;
    // Moved by hand instead of through Offer, since a task bar only listens and needs no service
    // name or object path.
    fake.moveToThread(&serviceThread);
    ASSERT_TRUE(services.connect("", "", "com.canonical.Unity.LauncherEntry", "Update", &fake,
                                 SLOT(Update(QString, QVariantMap))));
    LauncherEntryProgress entry("application://prismhost.desktop", adapter);
    // The bus takes the fake's subscription in its own time: probe until it hears one. Signals
    // of one sender arrive in order, so every probe comes before the updates below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll sends another probe, so their number varies. They carry progress 0, which
            // cannot be mistaken for the 0.25 awaited below.
            entry.SetProgressValue(nullptr, 0, 1);
            return !fake.Updates().isEmpty();
        },
        10000));
    entry.SetProgressValue(nullptr, 1, 4);
    entry.SetProgressState(nullptr, TaskbarProgressState::NoProgress);
    // Looks only at the tail because of the varying probes: with three probes and two updates,
    // mid(3) gives the two updates.
    auto lastTwo = [&] {
        const QList<QVariantMap> updates = fake.Updates();
        return updates.size() >= 2 ? updates.mid(updates.size() - 2) : QList<QVariantMap>();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QVariantMap> last = lastTwo();
            // True only once both updates are in. After the first alone the last two are a probe
            // and 0.25, so `last[0]` is still 0. A quarter is exact in binary, so == is fine here.
            return last.size() == 2 && last[0].value("progress").toDouble() == 0.25;
        },
        5000));
    const QList<QVariantMap> updates = lastTwo();
    EXPECT_TRUE(updates[0].value("progress-visible").toBool());
    EXPECT_DOUBLE_EQ(updates[0].value("progress").toDouble(), 0.25);
    EXPECT_FALSE(updates[1].value("progress-visible").toBool());
    // Ends the subscription before the thread stops and the fake, a local, is destroyed.
    services.disconnect("", "", "com.canonical.Unity.LauncherEntry", "Update", &fake,
                        SLOT(Update(QString, QVariantMap)));
    StopServices();
}

#include "DesktopBusTest.moc"
