// Every command end to end as a host drives it: the module loaded through QPluginLoader, talking to the
// device simulator over HTTP with Basic and over HTTPS with Digest authentication.
#include "devicesim.h"
#include "hostrecorder.h"
#include "testfiles.h"

#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using devicesim::DeviceConfig;
using devicesim::ExportUrlForm;
using devicesim::RecordedRequest;

Q_DECLARE_METATYPE(ExportUrlForm)

namespace {

const QString sJsonLine = QStringLiteral("<json>");
const QString sExportPath = QStringLiteral("/api/system/management/db/export/");
const QString sExportFile = QStringLiteral("/files/export/settings.ndb");

// A data row per transport: plain HTTP with Basic, HTTPS with Digest.
QTestData &transportRow(bool bTls, const char *pName)
{
    return QTest::addRow("%s/%s", bTls ? "https-digest" : "http-basic", pName) << bTls;
}

// Expected lines may hold sJsonLine for a device reply body logged as it came.
bool linesMatch(const QStringList &lActual, const QStringList &lExpected)
{
    if (lActual.size() != lExpected.size())
        return false;
    for (int i = 0; i < lActual.size(); ++i) {
        const bool bJson = !QJsonDocument::fromJson(lActual.at(i).toUtf8()).isNull();
        if (lExpected.at(i) == sJsonLine ? !bJson : lActual.at(i) != lExpected.at(i))
            return false;
    }
    return true;
}

} // namespace

#define WAIT_ANSWER(var, uuid)                                                                               \
    QVERIFY2(pHost->waitFor(uuid), "no answer");                                                             \
    const HostAnswer var = pHost->answer(uuid);                                                              \
    QCOMPARE(pHost->count(uuid), 1)

class TstCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestAndAnswer_data();
    void requestAndAnswer();
    void settingsLoad_data();
    void settingsLoad();
    void firmwareUpdate_data();
    void firmwareUpdate();
    void settingsSave_data();
    void settingsSave();
    void backupRestoreRoundTrip_data();
    void backupRestoreRoundTrip();
    void counterValuesByName_data();
    void counterValuesByName();
    void counterNamesListed();
    void counterReplyForms_data();
    void counterReplyForms();

    void rejectedRequests_data();
    void rejectedRequests();
    void answerShapes_data();
    void answerShapes();
    void notJpeg_data();
    void notJpeg();
    void failedFirstStep_data();
    void failedFirstStep();
    void exportWithoutUsableUrl_data();
    void exportWithoutUsableUrl();
    void reentrantSubmission_data();
    void reentrantSubmission();

private:
    devicesim::Simulator &sim(bool bTls) { return bTls ? *pHttps : *pHttp; }
    QString addDevice(bool bTls, DeviceConfig config = {});
    QString basePath(const QString &sDeviceId) const;
    QList<RecordedRequest> recorded(const QString &sDeviceId) const;
    QString submit(const QString &sDeviceId, const QString &sCommand, const QVariantList &lParam = {});

    std::unique_ptr<devicesim::Simulator> pHttp;
    std::unique_ptr<devicesim::Simulator> pHttps;
    QHash<QString, bool> hDeviceTls;
    int iDevices = 0;
    QPluginLoader loader;
    DeviceApiInterface *pApi = nullptr;
    std::unique_ptr<HostRecorder> pHost;
    std::unique_ptr<QTemporaryDir> pTemp;
    QTemporaryDir uploadDir;
    const QString sUploadFile = uploadDir.filePath("upload.bin");
};

void TstCommands::initTestCase()
{
    pHttp = std::make_unique<devicesim::Simulator>();
    pHttps = std::make_unique<devicesim::Simulator>(devicesim::Simulator::Options{true, 0, 16});
    QVERIFY(pHttp->start());
    QVERIFY(pHttps->start());
    QVERIFY(writeFile(sUploadFile, patternBytes(4096, 9)));
    loader.setFileName(QStringLiteral(KESTROL_PLUGIN_PATH));
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
}

void TstCommands::init()
{
    pApi = qobject_cast<DeviceApiInterface *>(loader.instance());
    QVERIFY(pApi);
    pHost = std::make_unique<HostRecorder>(pApi);
    pApi->initApiPlugin(nullptr);
    pTemp = std::make_unique<QTemporaryDir>();
    QVERIFY(pTemp->isValid());
}

void TstCommands::cleanup()
{
    pHost.reset();
    delete loader.instance();
    pApi = nullptr;
    pTemp.reset();
}

QString TstCommands::addDevice(bool bTls, DeviceConfig config)
{
    const QString sId = QStringLiteral("dev%1").arg(++iDevices);
    config.auth = bTls ? devicesim::AuthMode::Digest : devicesim::AuthMode::Basic;
    const QString sBaseUrl = sim(bTls).addDevice(sId, config);
    hDeviceTls.insert(sId, bTls);
    pApi->createDevice(sId, sBaseUrl, config.user, config.password, {QStringLiteral("camera")});
    return sId;
}

QString TstCommands::basePath(const QString &sDeviceId) const
{
    const bool bTls = hDeviceTls.value(sDeviceId);
    return QUrl((bTls ? pHttps : pHttp)->baseUrl(sDeviceId)).path(QUrl::FullyEncoded);
}

QList<RecordedRequest> TstCommands::recorded(const QString &sDeviceId) const
{
    return (hDeviceTls.value(sDeviceId) ? pHttps : pHttp)->requests(sDeviceId);
}

QString TstCommands::submit(const QString &sDeviceId, const QString &sCommand, const QVariantList &lParam)
{
    return pApi->requestApiCommand(sDeviceId, sCommand, lParam);
}

void TstCommands::requestAndAnswer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QVariantList>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("reboots");
    QTest::addColumn<int>("resets");

    const QString sToday = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QVariantMap info{{"API_FW", "7.4.2-rc1"}, {"API_MAC", "AC:DE:48:00:11:22"}};
    for (bool bTls : {false, true}) {
        transportRow(bTls, "config") << "API_CMD_GET_CONFIG" << QVariantList{} << QByteArray("GET")
                                     << "/api/system/info/" << QVariantList{info} << QStringList{} << 0 << 0;
        transportRow(bTls, "login check") << "API_CMD_LOGIN_CHECK" << QVariantList{} << QByteArray("GET")
                                          << "/api/system/info/" << QVariantList{} << QStringList{} << 0 << 0;
        transportRow(bTls, "restart")
            << "API_CMD_RESTART" << QVariantList{} << QByteArray("POST") << "/api/system/management/reboot/"
            << QVariantList{} << QStringList{} << 1 << 0;
        transportRow(bTls, "factory reset")
            << "API_CMD_RESET_SOFT" << QVariantList{} << QByteArray("POST")
            << "/api/system/management/factory_default/" << QVariantList{} << QStringList{} << 0 << 1;
        transportRow(bTls, "counter values")
            << "API_CMD_AICOUNTER_GET"
            << QVariantList{"in", 3600, "2024-03-05 08:00:00", "2024-03-05 09:00:00", "ignored"}
            << QByteArray("GET")
            << "/api/bi/counter/statistics/?counter_name=in&format=json&resolution=3600"
               "&datetime=2024-03-05%2008:00:00,2024-03-05%2009:00:00"
            << QVariantList{"1", "2", "3"} << QStringList{sJsonLine, "Counter: 1, 2, 3, "} << 0 << 0;
        transportRow(bTls, "counter list")
            << "API_CMD_AICOUNTER_LIST" << QVariantList{"ignored"} << QByteArray("GET")
            << QStringLiteral("/api/bi/counter/statistics/?format=json&resolution=86400"
                              "&datetime=%1%2000:00:00,%1%2023:59:59")
                   .arg(sToday)
            << QVariantList{"in", "out"} << QStringList{sJsonLine, "Counter: in, out"} << 0 << 0;
        transportRow(bTls, "snapshot")
            << "API_CMD_SNAPSHOT" << QVariantList{2} << QByteArray("GET") << "/api/snapshot/jpeg/?ch=2"
            << QVariantList{sim(bTls).snapshotJpeg(2)} << QStringList{"Got snapshot."} << 0 << 0;
    }
}

void TstCommands::requestAndAnswer()
{
    QFETCH(bool, tls);
    QFETCH(QString, command);
    QFETCH(QVariantList, params);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QVariantList, result);
    QFETCH(QStringList, lines);

    DeviceConfig config;
    config.swver = "7.4.2-rc1";
    config.mac = "AC:DE:48:00:11:22";
    config.counters = {{"in", {1, 2, 3}}, {"out", {4, 5}}};
    const QString sId = addDevice(tls, config);

    const QString sUuid = submit(sId, command, params);
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, result);
    QVERIFY2(linesMatch(pHost->engineLines(sUuid), lines), qPrintable(pHost->engineLines(sUuid).join('|')));

    // A challenged request is sent again; every attempt is the same request.
    const QList<RecordedRequest> lRequests = recorded(sId);
    QVERIFY(!lRequests.isEmpty());
    for (const RecordedRequest &request : lRequests) {
        QCOMPARE(request.method, method);
        QCOMPARE(QString::fromUtf8(request.target), basePath(sId) + target);
    }
    const RecordedRequest &sent = lRequests.last();
    QVERIFY(sent.headers.value("authorization").startsWith(tls ? "Digest " : "Basic "));
    if (method == "GET") {
        QCOMPARE(sent.headers.value("user-agent"), QByteArray("Client Application"));
        QCOMPARE(sent.headers.value("accept"), QByteArray("*/*"));
    } else {
        QCOMPARE(sent.bodySize, 0);
    }
    QTEST(sim(tls).rebootCount(sId), "reboots");
    QTEST(sim(tls).factoryResetCount(sId), "resets");
}

void TstCommands::settingsLoad_data()
{
    QTest::addColumn<bool>("tls");
    transportRow(false, "upload");
    transportRow(true, "upload");
}

void TstCommands::settingsLoad()
{
    QFETCH(bool, tls);
    const QString sId = addDevice(tls);
    const QByteArray baSettings = patternBytes(300 * 1024, 7);
    const QString sPath = pTemp->filePath(QStringLiteral("restore me.ndb"));
    QVERIFY(writeFile(sPath, baSettings));

    const QString sUuid = submit(sId, "API_CMD_SETTINGS_LOAD", {sPath});
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, QVariantList{});
    QCOMPARE(sim(tls).settings(sId), baSettings);

    const RecordedRequest sent = recorded(sId).last();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(QString::fromUtf8(sent.target), basePath(sId) + "/api/system/management/db/import/");
    QVERIFY(sent.contentType.startsWith("multipart/form-data"));
    QCOMPARE(sent.parts.size(), 1);
    QCOMPARE(sent.parts.first().name, QByteArray("file"));
    QCOMPARE(sent.parts.first().filename, QByteArray("restore me.ndb"));
    QCOMPARE(sent.parts.first().contentType, QByteArray("application/octet-stream"));
    QCOMPARE(sent.parts.first().size, baSettings.size());
    QCOMPARE(sent.parts.first().sha256Hex, sha256Hex(baSettings));
}

void TstCommands::firmwareUpdate_data()
{
    QTest::addColumn<bool>("tls");
    transportRow(false, "update");
    transportRow(true, "update");
}

void TstCommands::firmwareUpdate()
{
    QFETCH(bool, tls);
    const QString sId = addDevice(tls);
    const QByteArray baImage = patternBytes(1024 * 1024 + 3, 11);
    const QString sPath = pTemp->filePath(QStringLiteral("fw.bin"));
    QVERIFY(writeFile(sPath, baImage));

    const QString sUuid = submit(sId, "API_CMD_FIRMWARE_UPDATE", {sPath});
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, QVariantList{});
    QCOMPARE(sim(tls).firmware(sId).uploads, 1);
    QCOMPARE(sim(tls).firmware(sId).sha256Hex, sha256Hex(baImage));

    // The answer came after the progress query, and the query was the last thing the device saw.
    const RecordedRequest last = recorded(sId).last();
    QCOMPARE(last.method, QByteArray("GET"));
    QCOMPARE(QString::fromUtf8(last.target), basePath(sId) + "/api/system/management/fwupdate/progress/");
    QVERIFY(linesMatch(pHost->engineLines(sUuid), {sJsonLine, sJsonLine}));

    QTest::qWait(300);
    QCOMPARE(pHost->lAnswers.size(), 1);
    QCOMPARE(recorded(sId).last().target, last.target);
    QCOMPARE(recorded(sId).last().apiPath, last.apiPath);
}

void TstCommands::settingsSave_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<ExportUrlForm>("form");
    QTest::addColumn<QString>("destination"); // relative to the temporary directory; "." = a file name made
    QTest::addColumn<QString>("parameter");   // what the host passes ("" = nothing)
    QTest::addColumn<bool>("fromTempDir");    // run with the temporary directory as the current one

    for (bool bTls : {false, true}) {
        transportRow(bTls, "plain path into directory") << ExportUrlForm::PlainPath << "."
                                                        << "<dir>" << false;
        transportRow(bTls, "backslash path into file") << ExportUrlForm::BackslashPath << "backup.ndb"
                                                       << "<dir>/backup.ndb" << false;
        transportRow(bTls, "own absolute url into current directory") << ExportUrlForm::AbsoluteUrl << "."
                                                                      << "" << true;
    }
    transportRow(false, "relative file name") << ExportUrlForm::PlainPath << "sub/b.ndb"
                                              << "sub/b.ndb" << true;
    transportRow(false, "relative directory") << ExportUrlForm::PlainPath << "."
                                              << "." << true;
    transportRow(false, "relative path climbing above the root")
        << ExportUrlForm::PlainPath << "c.ndb"
        << "../../../../../../../../../../../../../..<dir>/c.ndb" << true;
}

void TstCommands::settingsSave()
{
    QFETCH(bool, tls);
    QFETCH(ExportUrlForm, form);
    QFETCH(QString, destination);
    QFETCH(QString, parameter);
    QFETCH(bool, fromTempDir);

    DeviceConfig config;
    config.exportUrlForm = form;
    config.settings = patternBytes(64 * 1024, 3);
    const QString sId = addDevice(tls, config);
    const QString sDir = QDir(pTemp->path()).canonicalPath();
    QVERIFY(QDir(sDir).mkpath("sub"));
    const QString sPrevious = QDir::currentPath();
    if (fromTempDir)
        QDir::setCurrent(sDir);

    parameter.replace("<dir>", sDir);
    const QString sUuid =
        submit(sId, "API_CMD_SETTINGS_SAVE", parameter.isEmpty() ? QVariantList{} : QVariantList{parameter});
    const bool bAnswered = pHost->waitFor(sUuid);
    QDir::setCurrent(sPrevious);
    QVERIFY(bAnswered);
    const HostAnswer answer = pHost->answer(sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult.size(), 1);

    const QString sWritten = answer.lResult.first().toString();
    QVERIFY(QFileInfo(sWritten).isAbsolute());
    if (destination == ".") {
        QCOMPARE(QFileInfo(sWritten).absolutePath(), sDir);
        QVERIFY2(QRegularExpression("^\\d{17}_db\\.ndb$").match(QFileInfo(sWritten).fileName()).hasMatch(),
                 qPrintable(sWritten));
    } else {
        QCOMPARE(sWritten, sDir + '/' + destination);
    }
    QCOMPARE(readFile(sWritten), config.settings);

    const QString sUrlValue = form == ExportUrlForm::PlainPath       ? sExportFile
                              : form == ExportUrlForm::BackslashPath ? QString(sExportFile).replace('/', '\\')
                                                                     : sim(tls).baseUrl(sId) + sExportFile;
    QCOMPARE(pHost->engineLines(sUuid), (QStringList{"Temp filename: " + sUrlValue, ""}));
    const QList<RecordedRequest> lRequests = recorded(sId);
    QCOMPARE(lRequests.first().method, QByteArray("POST"));
    QCOMPARE(QString::fromUtf8(lRequests.first().target), basePath(sId) + sExportPath);
    QCOMPARE(lRequests.last().method, QByteArray("GET"));
    QCOMPARE(QString::fromUtf8(lRequests.last().target), basePath(sId) + sExportFile);
}

void TstCommands::backupRestoreRoundTrip_data()
{
    QTest::addColumn<bool>("tls");
    transportRow(false, "round trip");
    transportRow(true, "round trip");
}

void TstCommands::backupRestoreRoundTrip()
{
    QFETCH(bool, tls);
    DeviceConfig configA;
    configA.settings = patternBytes(200 * 1024 + 17, 23);
    const QString sA = addDevice(tls, configA);
    const QString sB = addDevice(tls);
    QVERIFY(sim(tls).settings(sB) != configA.settings);

    const QString sSaveA = submit(sA, "API_CMD_SETTINGS_SAVE", {pTemp->filePath("a.ndb")});
    WAIT_ANSWER(savedA, sSaveA);
    QCOMPARE(savedA.iError, 0);
    const QString sLoadB = submit(sB, "API_CMD_SETTINGS_LOAD", {savedA.lResult.value(0)});
    WAIT_ANSWER(loadedB, sLoadB);
    QCOMPARE(loadedB.iError, 0);
    const QString sSaveB = submit(sB, "API_CMD_SETTINGS_SAVE", {pTemp->filePath("b.ndb")});
    WAIT_ANSWER(savedB, sSaveB);
    QCOMPARE(savedB.iError, 0);

    QCOMPARE(readFile(pTemp->filePath("a.ndb")), configA.settings);
    QCOMPARE(readFile(pTemp->filePath("b.ndb")), configA.settings);
    QCOMPARE(sim(tls).settings(sB), configA.settings);
}

namespace {

// Counter names a device may list: non-ASCII letters and every character with a meaning in a query.
const QList<QPair<QString, QList<int>>> lAwkwardCounters = {
    {QStringLiteral("entrée"), {1, 2}}, {QStringLiteral("Ωmega zone"), {3}},
    {QStringLiteral("a&b"), {4, 40}},   {QStringLiteral("c#d"), {5}},
    {QStringLiteral("e+f"), {6}},       {QStringLiteral("g=h"), {7}},
    {QStringLiteral("100%"), {8}},      {QStringLiteral("all of &#+=% é Ω"), {9, 0, -9}},
};

} // namespace

void TstCommands::counterValuesByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("values");
    for (const auto &counter : lAwkwardCounters) {
        QVariantList lValues;
        for (int iValue : counter.second)
            lValues << QString::number(iValue);
        QTest::newRow(counter.first.toUtf8().constData()) << counter.first << lValues;
    }
}

void TstCommands::counterValuesByName()
{
    QFETCH(QString, name);
    QFETCH(QVariantList, values);
    DeviceConfig config;
    config.counters = lAwkwardCounters;
    const QString sId = addDevice(false, config);

    const QString sUuid =
        submit(sId, "API_CMD_AICOUNTER_GET", {name, "60", "2024-03-05 00:00:00", "2024-03-05 23:59:59"});
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, values);

    QString sSummary;
    for (const QVariant &value : values)
        sSummary += value.toString() + ", ";
    QVERIFY(linesMatch(pHost->engineLines(sUuid), {sJsonLine, "Counter: " + sSummary}));
    const QByteArray baExpected = "?counter_name=" + QUrl::toPercentEncoding(name) + "&format=json";
    QVERIFY2(recorded(sId).last().target.contains(baExpected), recorded(sId).last().target.constData());
}

void TstCommands::counterNamesListed()
{
    DeviceConfig config;
    config.counters = lAwkwardCounters;
    const QString sId = addDevice(false, config);

    QJsonObject names{{"datetime", "x"}};
    for (const auto &counter : lAwkwardCounters)
        names.insert(counter.first, 0);
    names.remove("datetime");
    const QStringList lNames = names.keys();

    const QString sUuid = submit(sId, "API_CMD_AICOUNTER_LIST");
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, QVariant(lNames).toList());
    QVERIFY(linesMatch(pHost->engineLines(sUuid), {sJsonLine, "Counter: " + lNames.join(", ")}));
}

void TstCommands::counterReplyForms_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariantList>("result");
    QTest::addColumn<QStringList>("lines");

    const QString sGet = "API_CMD_AICOUNTER_GET";
    const QString sList = "API_CMD_AICOUNTER_LIST";
    QTest::newRow("values end at a zero byte")
        << sGet << QByteArray(R"([{"in":[7,8]}])") + '\0' + QByteArray(R"([{"in":[9]}])")
        << QVariantList{"7", "8"} << QStringList{"[{\"in\":[7,8]}]", "Counter: 7, 8, "};
    QTest::newRow("non-integral value")
        << sGet << QByteArray(R"([{"in":[1,2.5,3]}])") << QVariantList{"1", "0", "3"}
        << QStringList{R"([{"in":[1,2.5,3]}])", "Counter: 1, 0, 3, "};
    QTest::newRow("counter not listed") << sGet << QByteArray(R"([{"out":[1]}])") << QVariantList{}
                                        << QStringList{R"([{"out":[1]}])", "Counter: "};
    QTest::newRow("values not an array")
        << sGet << QByteArray(R"([{"in":5}])") << QVariantList{} << QStringList{R"([{"in":5}])", "Counter: "};
    QTest::newRow("values reply not an array")
        << sGet << QByteArray(R"({"in":[1]})") << QVariantList{} << QStringList{R"({"in":[1]})"};
    QTest::newRow("names with time member in capitals")
        << sList << QByteArray(R"([{"out":1,"Timestamp":2,"in":3},{"x":4}])") << QVariantList{"in", "out"}
        << QStringList{R"([{"out":1,"Timestamp":2,"in":3},{"x":4}])", "Counter: in, out"};
    QTest::newRow("names from an empty array")
        << sList << QByteArray("[]") << QVariantList{} << QStringList{"[]", "Counter: "};
    QTest::newRow("names from an object")
        << sList << QByteArray(R"({"in":1})") << QVariantList{} << QStringList{R"({"in":1})", "Counter: "};
    QTest::newRow("line breaks in the body") << sGet << QByteArray("[{\"in\":\r\n[1]}]") << QVariantList{"1"}
                                             << QStringList{R"([{"in":\r\n[1]}])", "Counter: 1, "};
    QTest::newRow("line break in a name")
        << sList << QByteArray(R"([{"a\r\nForged line":1}])") << QVariantList{"a\r\nForged line"}
        << QStringList{R"([{"a\r\nForged line":1}])", R"(Counter: a\r\nForged line)"};
}

void TstCommands::counterReplyForms()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, body);
    QFETCH(QVariantList, result);
    QFETCH(QStringList, lines);
    const QString sId = addDevice(false);
    devicesim::Fault fault;
    fault.body = body;
    pHttp->setFault(sId, "/api/bi/counter/statistics/", fault);

    const QString sUuid = submit(sId, command, {"in", "60", "2024-03-05 00:00:00", "2024-03-05 23:59:59"});
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, result);
    QCOMPARE(pHost->engineLines(sUuid), lines);
}

namespace {

// What a request of GET_CONFIG or SNAPSHOT answers when it yields nothing: the one element a host may index.
const QVariantList lNoInfo{QVariantMap{{"API_FW", QString()}, {"API_MAC", QString()}}};
const QVariantList lNoImage{QByteArray()};
const QString sNoFile = QStringLiteral("Could not open upload file: , No file name specified (%1)");

} // namespace

void TstCommands::rejectedRequests_data()
{
    QTest::addColumn<QString>("url");    // the device's URL; <sim>: the simulator's
    QTest::addColumn<QString>("device"); // empty: the registered device
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QVariantList>("result");
    QTest::addColumn<QString>("line"); // %1: request identifier

    const QString sSim = "<sim>";
    const QString sNul = QStringLiteral("/tmp/x") + QChar(0) + "y";
    QTest::newRow("unknown device") << sSim << "nosuch"
                                    << "API_CMD_RESTART" << QVariantList{} << QVariantList{}
                                    << "Unknown device: nosuch (%1)";
    QTest::newRow("unknown device, info")
        << sSim << "DEV"
        << "API_CMD_GET_CONFIG" << QVariantList{} << lNoInfo << "Unknown device: DEV (%1)";
    QTest::newRow("unknown device, snapshot")
        << sSim << "nosuch"
        << "API_CMD_SNAPSHOT" << QVariantList{1} << lNoImage << "Unknown device: nosuch (%1)";
    QTest::newRow("command in other case") << sSim << ""
                                           << "api_cmd_get_config" << QVariantList{} << QVariantList{}
                                           << "Unknown command: api_cmd_get_config (%1)";
    QTest::newRow("command with a line break")
        << sSim << ""
        << "API_CMD_REBOOT\nForged line" << QVariantList{} << QVariantList{}
        << "Unknown command: API_CMD_REBOOT\\nForged line (%1)";
    for (const char *pcName :
         {"API_CMD_INTERNAL_SETTINGS_DOWNLOAD", "API_CMD_INTERNAL_FIRMWARE_PROCESS",
          "API_CMD_INTERNAL_SETTINGS_UPLOAD", "API_CMD_INTERNAL_SETTINGS_SET", "API_CMD_INTERNAL_LOGIN"})
        QTest::addRow("internal %s", pcName)
            << sSim << "" << pcName << QVariantList{"/files/export/settings.ndb", "/nonexistent/x"}
            << QVariantList{} << QStringLiteral("Unknown command: %1 (%2)").arg(pcName, "%1");
    QTest::newRow("snapshot without channel")
        << sSim << ""
        << "API_CMD_SNAPSHOT" << QVariantList{} << lNoImage << "Missing parameters: API_CMD_SNAPSHOT (%1)";
    QTest::newRow("counter with three parameters")
        << sSim << ""
        << "API_CMD_AICOUNTER_GET" << QVariantList{"in", "60", "2024-03-05 00:00:00"} << QVariantList{}
        << "Missing parameters: API_CMD_AICOUNTER_GET (%1)";
    QTest::newRow("firmware without file") << sSim << ""
                                           << "API_CMD_FIRMWARE_UPDATE" << QVariantList{} << QVariantList{}
                                           << "Missing parameters: API_CMD_FIRMWARE_UPDATE (%1)";
    QTest::newRow("firmware file empty")
        << sSim << ""
        << "API_CMD_FIRMWARE_UPDATE" << QVariantList{""} << QVariantList{} << sNoFile;
    QTest::newRow("firmware file null")
        << sSim << ""
        << "API_CMD_FIRMWARE_UPDATE" << QVariantList{QVariant()} << QVariantList{} << sNoFile;
    QTest::newRow("firmware file a map")
        << sSim << ""
        << "API_CMD_FIRMWARE_UPDATE" << QVariantList{QVariantMap{{"file", "/etc/hostname"}}} << QVariantList{}
        << sNoFile;
    QTest::newRow("settings file a list")
        << sSim << ""
        << "API_CMD_SETTINGS_LOAD" << QVariantList{QVariantList{"/etc/hostname"}} << QVariantList{}
        << sNoFile;
    QTest::newRow("settings file a string list")
        << sSim << ""
        << "API_CMD_SETTINGS_LOAD" << QVariantList{QStringList{"/etc/hostname"}} << QVariantList{} << sNoFile;
    QTest::newRow("settings file with a zero character")
        << sSim << ""
        << "API_CMD_SETTINGS_LOAD" << QVariantList{sNul} << QVariantList{}
        << "Could not open upload file: /tmp/x\\x00y, Invalid file name (%1)";
    QTest::newRow("backup destination with a zero character")
        << sSim << ""
        << "API_CMD_SETTINGS_SAVE" << QVariantList{sNul} << QVariantList{}
        << "Invalid backup destination: /tmp/x\\x00y (%1)";
    QTest::newRow("backup destination a list")
        << sSim << ""
        << "API_CMD_SETTINGS_SAVE" << QVariantList{QVariantList{"/tmp"}} << QVariantList{}
        << "Invalid backup destination:  (%1)";
    QTest::newRow("file URL") << "file:///etc/passwd?"
                              << ""
                              << "API_CMD_SNAPSHOT" << QVariantList{1} << lNoImage
                              << "Unsupported device URL: file:///etc/passwd? (%1)";
    QTest::newRow("URL without host")
        << "http:///dev/1"
        << ""
        << "API_CMD_GET_CONFIG" << QVariantList{} << lNoInfo << "Unsupported device URL: http:///dev/1 (%1)";
    QTest::newRow("other scheme, with user info")
        << "ftp://admin:secret@127.0.0.1/"
        << ""
        << "API_CMD_FIRMWARE_UPDATE" << QVariantList{"/etc/hostname"} << QVariantList{}
        << "Unsupported device URL: ftp://127.0.0.1/ (%1)";
    QTest::newRow("URL without scheme") << "127.0.0.1:8080"
                                        << ""
                                        << "API_CMD_SETTINGS_SAVE" << QVariantList{} << QVariantList{}
                                        << "Unsupported device URL: 127.0.0.1:8080 (%1)";
}

// Refused before anything is read or sent, with one line saying why and the answer a host may index.
void TstCommands::rejectedRequests()
{
    QFETCH(QString, url);
    QFETCH(QString, device);
    QFETCH(QString, command);
    QFETCH(QVariantList, params);
    QFETCH(QVariantList, result);
    QFETCH(QString, line);
    const QString sId = addDevice(false);
    QCOMPARE(pApi->changeDevice(sId, url.replace("<sim>", pHttp->baseUrl(sId)), "admin", "secret", {}), 0);
    const QString sCurrent = QDir::currentPath();
    QDir::setCurrent(pTemp->path());
    const QString sUuid = submit(device.isEmpty() ? sId : device, command, params);

    const bool bAnswered = pHost->waitFor(sUuid);
    QDir::setCurrent(sCurrent);
    QVERIFY(bAnswered);
    const HostAnswer answer = pHost->answer(sUuid);
    QCOMPARE(pHost->count(sUuid), 1);
    QCOMPARE(answer.iError, 103);
    QCOMPARE(answer.lResult, result);
    QCOMPARE(pHost->lLogs, QStringList{line.arg(sUuid)});
    QVERIFY(recorded(sId).isEmpty());
    QVERIFY(QDir(pTemp->path()).isEmpty());
}

void TstCommands::answerShapes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QVariantList>("result");

    QTest::newRow("login check") << "API_CMD_LOGIN_CHECK" << QVariantList{} << QVariantList{};
    QTest::newRow("info") << "API_CMD_GET_CONFIG" << QVariantList{} << lNoInfo;
    QTest::newRow("restart") << "API_CMD_RESTART" << QVariantList{} << QVariantList{};
    QTest::newRow("reset") << "API_CMD_RESET_SOFT" << QVariantList{} << QVariantList{};
    QTest::newRow("settings save") << "API_CMD_SETTINGS_SAVE" << QVariantList{} << QVariantList{};
    QTest::newRow("settings load") << "API_CMD_SETTINGS_LOAD" << QVariantList{sUploadFile} << QVariantList{};
    QTest::newRow("firmware") << "API_CMD_FIRMWARE_UPDATE" << QVariantList{sUploadFile} << QVariantList{};
    QTest::newRow("counter") << "API_CMD_AICOUNTER_GET"
                             << QVariantList{"in", 60, "2024-03-05 00:00:00", "2024-03-05 01:00:00"}
                             << QVariantList{};
    QTest::newRow("counters") << "API_CMD_AICOUNTER_LIST" << QVariantList{} << QVariantList{};
    QTest::newRow("snapshot") << "API_CMD_SNAPSHOT" << QVariantList{1} << lNoImage;
}

// A request that yields no values answers the same shape whether the device refused it (101), it failed
// (103), or the plugin refused it: a host may read element 0 of GET_CONFIG and SNAPSHOT without a check.
void TstCommands::answerShapes()
{
    QFETCH(QString, command);
    QFETCH(QVariantList, params);
    QFETCH(QVariantList, result);
    const QString sId = addDevice(false);
    pApi->changeDevice(sId, pHttp->baseUrl(sId), "admin", "wrong", {});
    pApi->createDevice("gone", "http://127.0.0.1:1", "admin", "secret", {});
    const QString sCurrent = QDir::currentPath();
    QDir::setCurrent(pTemp->path());
    const QStringList lUuids{submit(sId, command, params), submit("gone", command, params),
                             submit("nosuch", command, params)};

    for (const QString &sUuid : lUuids)
        QVERIFY(pHost->waitFor(sUuid));
    QDir::setCurrent(sCurrent);
    const QList<int> lCodes{pHost->answer(lUuids.at(0)).iError, pHost->answer(lUuids.at(1)).iError,
                            pHost->answer(lUuids.at(2)).iError};
    QCOMPARE(lCodes, (QList<int>{101, 103, 103}));
    for (const QString &sUuid : lUuids)
        QCOMPARE(pHost->answer(sUuid).lResult, result);
    QVERIFY(QDir(pTemp->path()).isEmpty());
}

void TstCommands::notJpeg_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: none, or the simulator's HTML page
    QTest::addColumn<bool>("html");

    QTest::newRow("error page sent with 200") << QByteArray() << true;
    QTest::newRow("empty body") << QByteArray() << false;
    QTest::newRow("start-of-image marker only") << QByteArray("\xFF\xD8") << false;
    QTest::newRow("JSON") << QByteArray(R"({"error":"no signal"})") << false;
}

// A snapshot that is not a JPEG is a failure, named in the log without the URL's user info.
void TstCommands::notJpeg()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, html);
    const QString sId = addDevice(false);
    const QString sUrl = pHttp->baseUrl(sId);
    pApi->changeDevice(sId, QString(sUrl).replace("://", "://admin:secret@"), "admin", "secret", {});
    devicesim::Fault fault;
    fault.body = body;
    fault.emptyBody = true;
    fault.notJson = html;
    pHttp->setFault(sId, "/api/snapshot/jpeg/", fault);

    const QString sUuid = submit(sId, "API_CMD_SNAPSHOT", {2});
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 103);
    QCOMPARE(answer.lResult, lNoImage);
    QVERIFY(pHost->lLogs.contains(
        QStringLiteral("Not a JPEG image: %1/api/snapshot/jpeg/?ch=2 (%2)").arg(sUrl, sUuid)));
    QVERIFY(!pHost->lLogs.contains("Got snapshot."));
}

void TstCommands::failedFirstStep_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status"); // 0: the upload file is missing
    QTest::addColumn<int>("refusals");
    QTest::addColumn<int>("code");

    QTest::newRow("export fails") << "API_CMD_SETTINGS_SAVE" << sExportPath << 500 << 0 << 103;
    QTest::newRow("export refused") << "API_CMD_SETTINGS_SAVE" << sExportPath << 0 << 9 << 101;
    QTest::newRow("firmware upload fails") << "API_CMD_FIRMWARE_UPDATE"
                                           << "/api/system/management/fwupdate/upload/" << 500 << 0 << 103;
    QTest::newRow("firmware file missing") << "API_CMD_FIRMWARE_UPDATE" << QString() << 0 << 0 << 103;
}

void TstCommands::failedFirstStep()
{
    QFETCH(QString, command);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(int, refusals);
    const QString sId = addDevice(false);
    if (!path.isEmpty()) {
        devicesim::Fault fault;
        fault.status = status;
        fault.unauthorizedTimes = refusals;
        pHttp->setFault(sId, path, fault);
    }
    const QString sFirmware = pTemp->filePath("fw.bin");
    if (status)
        QVERIFY(writeFile(sFirmware, patternBytes(4096, 5)));
    const QString sBackups = pTemp->filePath("backups");
    QVERIFY(QDir().mkpath(sBackups));

    const QString sUuid = submit(sId, command, {command == "API_CMD_FIRMWARE_UPDATE" ? sFirmware : sBackups});
    WAIT_ANSWER(answer, sUuid);
    QTEST(answer.iError, "code");
    QCOMPARE(answer.lResult, QVariantList{});

    // No second step, not even later.
    QTest::qWait(300);
    QCOMPARE(pHost->count(sUuid), 1);
    for (const RecordedRequest &request : recorded(sId))
        QCOMPARE(QString::fromUtf8(request.apiPath), path);
    QVERIFY(QDir(sBackups).isEmpty());
}

void TstCommands::exportWithoutUsableUrl_data()
{
    QTest::addColumn<QByteArray>("body");  // export reply; empty: the device's own reply
    QTest::addColumn<QString>("override"); // "url" value; %1: HTTP port, %2: HTTPS port, %3: device id
    QTest::addColumn<QString>("reported"); // what "Temp filename: " shows

    QTest::newRow("no url") << QByteArray(R"({"status":"ok"})") << QString() << QString();
    QTest::newRow("url not a string") << QByteArray(R"({"url":42})") << QString() << QString();
    QTest::newRow("empty url") << QByteArray(R"({"url":""})") << QString() << QString();
    QTest::newRow("not json") << QByteArray("url=/files/export/settings.ndb") << QString() << QString();
    QTest::newRow("only slashes") << QByteArray() << "//"
                                  << "//";
    QTest::newRow("other host") << QByteArray() << "http://127.0.0.2:%1/dev/%3/files/export/settings.ndb"
                                << "http://127.0.0.2:%1/dev/%3/files/export/settings.ndb";
    QTest::newRow("other port") << QByteArray() << "http://127.0.0.1:%2/dev/%3/files/export/settings.ndb"
                                << "http://127.0.0.1:%2/dev/%3/files/export/settings.ndb";
    QTest::newRow("other scheme") << QByteArray() << "https://127.0.0.1:%1/dev/%3/files/export/settings.ndb"
                                  << "https://127.0.0.1:%1/dev/%3/files/export/settings.ndb";
    QTest::newRow("other host name") << QByteArray() << "http://localhost:%1/dev/%3/files/export/settings.ndb"
                                     << "http://localhost:%1/dev/%3/files/export/settings.ndb";
    QTest::newRow("line breaks") << QByteArray() << "http://127.0.0.2:%1/x\r\nForged line"
                                 << "http://127.0.0.2:%1/x\\r\\nForged line";
}

void TstCommands::exportWithoutUsableUrl()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, override);
    QFETCH(QString, reported);
    const QString sId = addDevice(false);
    pHttps->addDevice(sId); // the same device path behind another port
    const auto fill = [&](QString sText) {
        return sText.replace("%1", QString::number(pHttp->port()))
            .replace("%2", QString::number(pHttps->port()))
            .replace("%3", sId);
    };
    if (!body.isEmpty()) {
        devicesim::Fault fault;
        fault.body = body;
        pHttp->setFault(sId, sExportPath, fault);
    }
    if (!override.isEmpty())
        pHttp->setExportUrlOverride(sId, fill(override));

    const QString sUuid = submit(sId, "API_CMD_SETTINGS_SAVE", {pTemp->path()});
    WAIT_ANSWER(answer, sUuid);
    QCOMPARE(answer.iError, 103);
    QCOMPARE(answer.lResult, QVariantList{});
    QCOMPARE(pHost->engineLines(sUuid), QStringList{"Temp filename: " + fill(reported)});
    // A location the device may not choose is refused by name, so an operator sees why.
    const QString sRefusal = QStringLiteral("Refused download location: %1 (%2)").arg(fill(reported), sUuid);
    QCOMPARE(pHost->lLogs.count(sRefusal), override.isEmpty() ? 0 : 1);
    for (const RecordedRequest &request : recorded(sId))
        QCOMPARE(QString::fromUtf8(request.apiPath), sExportPath);
    QVERIFY(pHttps->requests(sId).isEmpty());
    QVERIFY(QDir(pTemp->path()).isEmpty());
}

void TstCommands::reentrantSubmission_data()
{
    QTest::addColumn<QString>("first");   // device of the first request; empty: the registered one
    QTest::addColumn<QString>("trigger"); // line prefix that makes the host submit; empty: the first answer

    QTest::newRow("from the tick's own line") << "nosuch"
                                              << "Unknown device: ";
    QTest::newRow("from a transport line in the tick") << ""
                                                       << "Got new get-request: ";
    QTest::newRow("from a line of the reply") << ""
                                              << "Request finished ok: ";
    QTest::newRow("from the answer") << ""
                                     << "";
}

void TstCommands::reentrantSubmission()
{
    QFETCH(QString, first);
    QFETCH(QString, trigger);
    const QString sId = addDevice(false);
    QString sInner;
    const auto submitOnce = [&] {
        if (sInner.isEmpty())
            sInner = submit(sId, "API_CMD_GET_CONFIG");
    };
    if (trigger.isEmpty())
        pHost->onAnswerHook = [&](const HostAnswer &) { submitOnce(); };
    else
        pHost->onLogLine = [&](const QString &sLine) {
            if (sLine.startsWith(trigger))
                submitOnce();
        };

    const QString sOuter = submit(first.isEmpty() ? sId : first, "API_CMD_GET_CONFIG");
    QVERIFY(pHost->waitFor(sOuter));
    QVERIFY(!sInner.isEmpty());
    WAIT_ANSWER(inner, sInner);
    QCOMPARE(inner.iError, 0);
    QCOMPARE(inner.lResult.value(0).toMap().value("API_FW").toString(), QStringLiteral("3.2.1"));
    QCOMPARE(pHost->count(sOuter), 1);
}

QTEST_GUILESS_MAIN(TstCommands)
#include "tst_commands.moc"
