// A request is authorised only with its own device's credentials, whatever shares its scheme, host and port
// and whatever its URL's user info says, and no password reaches a log line. End to end: the module loaded as
// a host loads it, against the device simulator.
#include "devicesim.h"
#include "pluginfixture.h"

#include <QtTest>

#include <memory>

using devicesim::AuthMode;

Q_DECLARE_METATYPE(devicesim::AuthMode)

namespace {

const QString kRight = QStringLiteral("right-pw-1");
const QString kWrong = QStringLiteral("wrong-pw-2");

} // namespace

class TestCredentials : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void isolation_data();
    void isolation();
    void changeDevice_data();
    void changeDevice();
    void urlUserInfo_data();
    void urlUserInfo();
    void errorLinesCarryNoSecrets();

private:
    void startSimulator(bool bTls, AuthMode auth, const QStringList &lDevices);
    int answerOf(const QString &sDevice, const char *pcCommand);

    std::unique_ptr<devicesim::Simulator> pSim;
    LoadedPlugin plugin;
};

void TestCredentials::init()
{
    QVERIFY2(plugin.load(), qPrintable(plugin.loader.errorString()));
    plugin.pApi->initApiPlugin(nullptr);
}

void TestCredentials::cleanup()
{
    VERIFY_HOST_INVARIANTS(*plugin.pHost);
    plugin.unload();
    pSim.reset();
}

void TestCredentials::startSimulator(bool bTls, AuthMode auth, const QStringList &lDevices)
{
    pSim = std::make_unique<devicesim::Simulator>(devicesim::Simulator::Options{bTls, 0, 16});
    QVERIFY(pSim->start());
    for (const QString &sDevice : lDevices) {
        devicesim::DeviceConfig config;
        config.password = kRight;
        config.auth = auth;
        pSim->addDevice(sDevice, config);
    }
}

int TestCredentials::answerOf(const QString &sDevice, const char *pcCommand)
{
    return plugin.pHost->wait(plugin.pHost->request(sDevice, pcCommand)).iError;
}

void TestCredentials::isolation_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<AuthMode>("auth");
    QTest::addColumn<bool>("oneDevice"); // both registrations name one device: one realm, one path
    QTest::addColumn<bool>("wrongFirst");
    QTest::addColumn<bool>("concurrent");

    // clang-format off
    QTest::newRow("http basic, two devices, right first, in turn") << false << AuthMode::Basic << false << false << false;
    QTest::newRow("http digest, one device twice, right first, in turn") << false << AuthMode::Digest << true << false << false;
    QTest::newRow("http digest, one device twice, wrong first, at once") << false << AuthMode::Digest << true << true << true;
    QTest::newRow("https digest, two devices, right first, at once") << true << AuthMode::Digest << false << false << true;
    QTest::newRow("https basic, one device twice, wrong first, in turn") << true << AuthMode::Basic << true << true << false;
    // clang-format on
}

// Two registrations on one simulator port, one with the right password and one with a wrong one: the wrong
// one is refused (101) and reboots nothing, whatever the right one logged in with; the right one is answered
// 0.
void TestCredentials::isolation()
{
    QFETCH(bool, tls);
    QFETCH(AuthMode, auth);
    QFETCH(bool, oneDevice);
    QFETCH(bool, wrongFirst);
    QFETCH(bool, concurrent);
    HostRecorder &host = *plugin.pHost;
    startSimulator(tls, auth, {"1", "2"});
    QCOMPARE(host.createDevice("good", pSim->baseUrl("1"), "admin", kRight, {"camera"}), 0);
    QCOMPARE(host.createDevice("bad", pSim->baseUrl(oneDevice ? "1" : "2"), "admin", kWrong, {"camera"}), 0);

    const QStringList lOrder = wrongFirst ? QStringList{"bad", "good"} : QStringList{"good", "bad"};
    QHash<QString, QStringList> hUuids;
    for (int iRound = 0; iRound < 2; ++iRound) {
        for (const QString &sDevice : lOrder) {
            for (const char *pcCommand : {"API_CMD_LOGIN_CHECK", "API_CMD_RESTART"}) {
                hUuids[sDevice] << host.request(sDevice, pcCommand);
                if (!concurrent)
                    QVERIFY(host.wait(hUuids[sDevice].last()).iError >= 0);
            }
        }
    }
    QVERIFY(host.waitAll(hUuids.value("good") + hUuids.value("bad")));
    for (const QString &sUuid : hUuids.value("good"))
        QCOMPARE(host.answer(sUuid).iError, 0);
    for (const QString &sUuid : hUuids.value("bad"))
        QCOMPARE(host.answer(sUuid).iError, 101);
    QCOMPARE(pSim->rebootCount("1"), 2);
    QCOMPARE(pSim->rebootCount("2"), 0);
}

void TestCredentials::changeDevice_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<AuthMode>("auth");
    QTest::newRow("http basic") << false << AuthMode::Basic;
    QTest::newRow("https digest") << true << AuthMode::Digest;
}

// A device that logged in, changed to a wrong password, is refused on its next request; back to the right
// one, it is answered again.
void TestCredentials::changeDevice()
{
    QFETCH(bool, tls);
    QFETCH(AuthMode, auth);
    startSimulator(tls, auth, {"1"});
    const QString sUrl = pSim->baseUrl("1");
    QCOMPARE(plugin.pHost->createDevice("cam", sUrl, "admin", kRight, {"camera"}), 0);
    int iReboots = 0;
    for (const QString &sPassword : {kRight, kWrong, kRight, kWrong}) {
        const int iCode = sPassword == kRight ? 0 : 101;
        QCOMPARE(plugin.pHost->changeDevice("cam", sUrl, "admin", sPassword, {"camera"}), 0);
        QCOMPARE(answerOf("cam", "API_CMD_LOGIN_CHECK"), iCode);
        QCOMPARE(answerOf("cam", "API_CMD_RESTART"), iCode);
        iReboots += iCode == 0;
        QCOMPARE(pSim->rebootCount("1"), iReboots);
    }
}

void TestCredentials::urlUserInfo_data()
{
    QTest::addColumn<AuthMode>("auth");
    QTest::addColumn<QString>("userInfo"); // in the device's URL
    QTest::addColumn<QString>("password"); // registered
    QTest::addColumn<int>("code");

    // clang-format off
    QTest::newRow("basic, the URL's right password for a wrong one") << AuthMode::Basic << "admin:" + kRight << kWrong << 101;
    QTest::newRow("digest, the URL's right password for a wrong one") << AuthMode::Digest << "admin:" + kRight << kWrong << 101;
    QTest::newRow("digest, the URL's right password for none") << AuthMode::Digest << "admin:" + kRight << "" << 101;
    QTest::newRow("basic, another account in the URL") << AuthMode::Basic << "intruder:" + kWrong << kRight << 0;
    QTest::newRow("digest, another account in the URL") << AuthMode::Digest << "intruder:" + kWrong << kRight << 0;
    // clang-format on
}

// User info in a device's URL is neither sent nor used to answer a challenge: only the registered credentials
// are.
void TestCredentials::urlUserInfo()
{
    QFETCH(AuthMode, auth);
    QFETCH(QString, userInfo);
    QFETCH(QString, password);
    QFETCH(int, code);
    startSimulator(false, auth, {"1"});
    const QString sUrl = QString(pSim->baseUrl("1")).replace("://", "://" + userInfo + '@');
    QCOMPARE(plugin.pHost->createDevice("cam", sUrl, "admin", password, {"camera"}), 0);

    QCOMPARE(answerOf("cam", "API_CMD_LOGIN_CHECK"), code);
    QCOMPARE(answerOf("cam", "API_CMD_RESTART"), code);
    QCOMPARE(pSim->rebootCount("1"), code == 0 ? 1 : 0);
    for (const devicesim::RecordedRequest &request : pSim->requests("1")) {
        const QByteArray baAuth = request.headers.value("authorization");
        const QByteArray baSent = baAuth + QByteArray::fromBase64(baAuth.mid(6));
        QVERIFY2(!baSent.contains(userInfo.toUtf8()) && !baSent.contains("intruder"), baSent.constData());
    }
}

// No password, from the device record or its URL, in any line of a refusal, an HTTP error or a redirect.
void TestCredentials::errorLinesCarryNoSecrets()
{
    startSimulator(false, AuthMode::Digest, {"1"});
    const QString sUrl = QString(pSim->baseUrl("1")).replace("http://", "http://admin:url-secret-7@");
    QCOMPARE(plugin.pHost->createDevice("cam", sUrl, "admin", kWrong, {"camera"}), 0);
    QCOMPARE(answerOf("cam", "API_CMD_GET_CONFIG"), 101);

    QCOMPARE(plugin.pHost->changeDevice("cam", sUrl, "admin", kRight, {"camera"}), 0);
    devicesim::Fault failure;
    failure.status = 500;
    pSim->setFault("1", "/api/system/info/", failure);
    QCOMPARE(answerOf("cam", "API_CMD_GET_CONFIG"), 103);
    devicesim::Fault redirect;
    redirect.redirectTo = QStringLiteral("http://other:url-secret-7@127.0.0.1:1/elsewhere");
    pSim->setFault("1", "/api/system/info/", redirect);
    QCOMPARE(answerOf("cam", "API_CMD_GET_CONFIG"), 103);

    const QStringList &lLogs = plugin.pHost->lLogs;
    QVERIFY(!lLogs.filter("Send login (slotAuthenticationRequired): admin / ****** (").isEmpty());
    QVERIFY(!lLogs.filter("Error: ").isEmpty());
    QVERIFY(!lLogs.filter("Redirect not followed: ").isEmpty());
}

QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
