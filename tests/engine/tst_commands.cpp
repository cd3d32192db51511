// Every command end to end as a host drives it: the module loaded through QPluginLoader, talking to the
// device simulator over HTTP with Basic and over HTTPS with Digest authentication.
#include "devicesim.h"
#include "pluginfixture.h"
#include "testfiles.h"

#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using devicesim::DeviceConfig;
using devicesim::ExportUrlForm;
using devicesim::RecordedRequest;

Q_DECLARE_METATYPE(ExportUrlForm)

namespace {

const QString sJson = QStringLiteral("<json>"); // an expected line: a reply body logged as it came
const QString sExportPath = QStringLiteral("/api/system/management/db/export/");
const QString sExportFile = QStringLiteral("/files/export/settings.ndb");
const QString sCounters = QStringLiteral("/api/bi/counter/statistics/");
const QString sNoEffect = QStringLiteral("reboots 0, resets 0, firmware uploads 0, settings kept");
// What GET_CONFIG and SNAPSHOT answer when they yield nothing: the one element a host may index.
const QVariantList lNoInfo{QVariantMap{{"API_FW", QString()}, {"API_MAC", QString()}}};
const QVariantList lNoImage{QByteArray()};
const QString sNoFile = QStringLiteral("Could not open upload file: , No file name specified (%1)");
// Counter names with every character that means something in a query, and some beyond ASCII.
const QString sAwkward = QStringLiteral("a&b=c #?+%/");
const QString sForeign = QStringLiteral("entrée Ω");

bool linesMatch(const QStringList &lActual, const QStringList &lExpected)
{
    if (lActual.size() != lExpected.size())
        return false;
    for (int i = 0; i < lActual.size(); ++i) {
        const bool bJson = !QJsonDocument::fromJson(lActual.at(i).toUtf8()).isNull();
        if (lExpected.at(i) == sJson ? !bJson : lActual.at(i) != lExpected.at(i))
            return false;
    }
    return true;
}

} // namespace

class TstCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyCommand_data();
    void everyCommand();
    void counterQuery_data();
    void counterQuery();
    void replyForms_data();
    void replyForms();
    void settingsSave_data();
    void settingsSave();
    void exportWithoutUsableUrl_data();
    void exportWithoutUsableUrl();
    void notJpeg_data();
    void notJpeg();
    void rejectedRequests_data();
    void rejectedRequests();
    void reentrantSubmission_data();
    void reentrantSubmission();

private:
    QString addDevice(devicesim::Simulator &sim, const QString &sPassword = QStringLiteral("secret"),
                      const QString &sUserInfo = {});
    QStringList sent(const devicesim::Simulator &sim, const QString &sId) const;
    QString effect(const devicesim::Simulator &sim, const QString &sId) const;
    QVariantList inDir(QVariantList lValues) const;

    devicesim::Simulator http;
    devicesim::Simulator https{devicesim::Simulator::Options{true, 0, 16}};
    LoadedPlugin plugin;
    QTemporaryDir uploadDir;
    const QString sUpload = uploadDir.filePath("upload.bin");
    const QByteArray baUpload = patternBytes(300 * 1024 + 7, 9);
    std::unique_ptr<QTemporaryDir> pTemp;
    QString sDir; // pTemp's, as the file system resolves it
    int iDevices = 0;
};

void TstCommands::initTestCase()
{
    QVERIFY(http.start());
    QVERIFY(https.start());
    QVERIFY(writeFile(sUpload, baUpload));
}

void TstCommands::init()
{
    QVERIFY2(plugin.load(), qPrintable(plugin.loader.errorString()));
    plugin.pApi->initApiPlugin(nullptr);
    pTemp = std::make_unique<QTemporaryDir>();
    sDir = QDir(pTemp->path()).canonicalPath();
}

void TstCommands::cleanup()
{
    VERIFY_HOST_INVARIANTS(*plugin.pHost);
    plugin.unload();
}

// Registers a device of the simulator with the plugin under a password of its own, which may be wrong, and a
// URL that may carry other user info.
QString TstCommands::addDevice(devicesim::Simulator &sim, const QString &sPassword, const QString &sUserInfo)
{
    const QString sId = QStringLiteral("dev%1").arg(++iDevices);
    DeviceConfig config;
    config.auth = sim.isTls() ? devicesim::AuthMode::Digest : devicesim::AuthMode::Basic;
    config.swver = "7.4.2-rc1";
    config.mac = "AC:DE:48:00:11:22";
    config.counters = {{"in", {1, 2, 3}}, {"out", {4, 5}}, {sAwkward, {6, -7}}, {sForeign, {8}}};
    QString sUrl = sim.addDevice(sId, config);
    if (!sUserInfo.isEmpty())
        sUrl.replace("://", "://" + sUserInfo + '@');
    plugin.pHost->createDevice(sId, sUrl, config.user, sPassword, {QStringLiteral("camera")});
    return sId;
}

// The requests the device received (a challenged one counts once), below its base URL, with their bodies.
QStringList TstCommands::sent(const devicesim::Simulator &sim, const QString &sId) const
{
    const int iBase = QUrl(sim.baseUrl(sId)).path(QUrl::FullyEncoded).size();
    QStringList lSent;
    for (const RecordedRequest &request : sim.requests(sId)) {
        QString sLine = request.method + ' ' + QString::fromUtf8(request.target.mid(iBase));
        for (const devicesim::RecordedPart &part : request.parts)
            sLine += QStringLiteral(" [%1 %2 %3 %4]")
                         .arg(part.name, part.filename, part.contentType, part.sha256Hex.left(8));
        if (request.parts.isEmpty() && request.bodySize > 0)
            sLine += QStringLiteral(" (%1 bytes)").arg(request.bodySize);
        lSent.append(sLine);
    }
    lSent.removeDuplicates();
    return lSent;
}

QString TstCommands::effect(const devicesim::Simulator &sim, const QString &sId) const
{
    return QStringLiteral("reboots %1, resets %2, firmware uploads %3, settings %4")
        .arg(sim.rebootCount(sId))
        .arg(sim.factoryResetCount(sId))
        .arg(sim.firmware(sId).uploads)
        .arg(sim.settings(sId) == baUpload ? "restored" : "kept");
}

QVariantList TstCommands::inDir(QVariantList lValues) const
{
    for (QVariant &value : lValues) {
        if (value.userType() == QMetaType::QString)
            value = value.toString().replace("<dir>", sDir);
    }
    return lValues;
}

void TstCommands::everyCommand_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantList>("params");  // "<dir>": the test's directory
    QTest::addColumn<QStringList>("requests"); // what the device receives
    QTest::addColumn<QVariantList>("result");  // the answer on success
    QTest::addColumn<QVariantList>("failed"); // the answer when refused (101), failed (103) or rejected (103)
    QTest::addColumn<QStringList>("lines");   // of the plugin's own, on success
    QTest::addColumn<QString>("effect");      // on the device, on success
    QTest::addColumn<QStringList>("files");   // in the test's directory

    const QString sDay = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString sPart = QStringLiteral(" [file upload.bin application/octet-stream %1]")
                              .arg(sha256Hex(baUpload).left(8).constData());
    const QVariantMap info{{"API_FW", "7.4.2-rc1"}, {"API_MAC", "AC:DE:48:00:11:22"}};
    // clang-format off
    QTest::newRow("login check") << false << "API_CMD_LOGIN_CHECK" << QVariantList{} << QStringList{"GET /api/system/info/"} << QVariantList{} << QVariantList{} << QStringList{} << sNoEffect << QStringList{};
    QTest::newRow("info") << true << "API_CMD_GET_CONFIG" << QVariantList{} << QStringList{"GET /api/system/info/"} << QVariantList{info} << lNoInfo << QStringList{} << sNoEffect << QStringList{};
    QTest::newRow("restart") << false << "API_CMD_RESTART" << QVariantList{} << QStringList{"POST /api/system/management/reboot/"} << QVariantList{} << QVariantList{} << QStringList{} << "reboots 1, resets 0, firmware uploads 0, settings kept" << QStringList{};
    QTest::newRow("factory reset") << true << "API_CMD_RESET_SOFT" << QVariantList{} << QStringList{"POST /api/system/management/factory_default/"} << QVariantList{} << QVariantList{} << QStringList{} << "reboots 0, resets 1, firmware uploads 0, settings kept" << QStringList{};
    QTest::newRow("settings backup") << true << "API_CMD_SETTINGS_SAVE" << QVariantList{"<dir>/backup.ndb"} << QStringList{"POST " + sExportPath, "GET " + sExportFile} << QVariantList{"<dir>/backup.ndb"} << QVariantList{} << QStringList{"Temp filename: " + sExportFile, ""} << sNoEffect << QStringList{"backup.ndb"};
    QTest::newRow("settings restore") << false << "API_CMD_SETTINGS_LOAD" << QVariantList{sUpload} << QStringList{"POST /api/system/management/db/import/" + sPart} << QVariantList{} << QVariantList{} << QStringList{} << "reboots 0, resets 0, firmware uploads 0, settings restored" << QStringList{};
    QTest::newRow("firmware update") << true << "API_CMD_FIRMWARE_UPDATE" << QVariantList{sUpload} << QStringList{"POST /api/system/management/fwupdate/upload/" + sPart, "GET /api/system/management/fwupdate/progress/"} << QVariantList{} << QVariantList{} << QStringList{sJson, sJson} << "reboots 0, resets 0, firmware uploads 1, settings kept" << QStringList{};
    QTest::newRow("counter values") << false << "API_CMD_AICOUNTER_GET" << QVariantList{"in", 3600, "2024-03-05 08:00:00", "2024-03-05 09:00:00", "ignored"} << QStringList{"GET " + sCounters + "?counter_name=in&format=json&resolution=3600&datetime=2024-03-05%2008:00:00,2024-03-05%2009:00:00"} << QVariantList{"1", "2", "3"} << QVariantList{} << QStringList{sJson, "Counter: 1, 2, 3, "} << sNoEffect << QStringList{};
    QTest::newRow("counter names") << false << "API_CMD_AICOUNTER_LIST" << QVariantList{"ignored"} << QStringList{QStringLiteral("GET %1?format=json&resolution=86400&datetime=%2%2000:00:00,%2%2023:59:59").arg(sCounters, sDay)} << QVariantList{sAwkward, sForeign, "in", "out"} << QVariantList{} << QStringList{sJson, "Counter: " + sAwkward + ", " + sForeign + ", in, out"} << sNoEffect << QStringList{};
    QTest::newRow("snapshot") << true << "API_CMD_SNAPSHOT" << QVariantList{2} << QStringList{"GET /api/snapshot/jpeg/?ch=2"} << QVariantList{https.snapshotJpeg(2)} << lNoImage << QStringList{"Got snapshot."} << sNoEffect << QStringList{};
    // clang-format on
}

// Each command against a device whose URL carries another account's user info; then against one with a wrong
// password at the same address, one that fails the first step, and an unknown device: what the device
// receives, the answer's code and shape, the lines, and what changed on the device and on disk.
void TstCommands::everyCommand()
{
    QFETCH(bool, tls);
    QFETCH(QString, command);
    QFETCH(QVariantList, params);
    QFETCH(QStringList, requests);
    QFETCH(QVariantList, result);
    QFETCH(QVariantList, failed);
    QFETCH(QStringList, lines);
    devicesim::Simulator &sim = tls ? https : http;
    HostRecorder &host = *plugin.pHost;
    const QString sOk = addDevice(sim, "secret", "intruder:url-secret-7");
    const QString sRefused = addDevice(sim, "wrong-pw-2");
    const QString sFailing = addDevice(sim);
    devicesim::Fault failure;
    failure.status = 500;
    sim.setFault(sFailing, requests.first().section(' ', 1, 1).section('?', 0, 0), failure);
    params = inDir(params);

    const QString sUuid = host.request(sOk, command, params);
    const HostAnswer answer = host.wait(sUuid);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult, inDir(result));
    QVERIFY2(linesMatch(unnamedLines(host), lines), qPrintable(unnamedLines(host).join('|')));
    QCOMPARE(sent(sim, sOk), requests);
    for (const RecordedRequest &request : sim.requests(sOk)) {
        const QByteArray baAuth = request.headers.value("authorization");
        QVERIFY2(!(baAuth + QByteArray::fromBase64(baAuth.mid(6))).contains("intruder"), baAuth.constData());
    }
    // Progress reaches the host with each progress line.
    QCOMPARE(host.progress(sUuid).size(),
             host.lines(sUuid).filter(QRegularExpression("^(Up|Down)load progress: ")).size());

    const QStringList lFailing{host.request(sRefused, command, params),
                               host.request(sFailing, command, params),
                               host.request("nosuch", command, params)};
    QVERIFY(host.waitAll(lFailing));
    QList<int> lCodes;
    for (const QString &sFailed : lFailing) {
        lCodes.append(host.answer(sFailed).iError);
        QCOMPARE(host.answer(sFailed).lResult, failed);
    }
    QCOMPARE(lCodes, (QList<int>{101, 103, 103}));
    // A refused or failed first step is the last.
    QCOMPARE(sent(sim, sRefused), requests.mid(0, 1));
    QCOMPARE(sent(sim, sFailing), requests.mid(0, 1));
    QTEST(effect(sim, sOk), "effect");
    QCOMPARE(effect(sim, sRefused), sNoEffect);
    QCOMPARE(effect(sim, sFailing), sNoEffect);
    QTEST(filesUnder(sDir), "files");
}

void TstCommands::counterQuery_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("query"); // before "&datetime="
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariantList>("result");

    // clang-format off
    QTest::newRow("query characters in the name") << sAwkward << "60" << "counter_name=a%26b%3Dc%20%23%3F%2B%25%2F&format=json&resolution=60" << 0 << QVariantList{"6", "-7"};
    QTest::newRow("name beyond ASCII") << sForeign << "60" << "counter_name=entr%C3%A9e%20%CE%A9&format=json&resolution=60" << 0 << QVariantList{"8"};
    QTest::newRow("query characters in the resolution") << "in" << "60&resolution=1 #?" << "counter_name=in&format=json&resolution=60%26resolution%3D1%20%23%3F" << 103 << QVariantList{};
    // clang-format on
}

// Names and resolutions arrive as given, whatever they hold: the device refuses a resolution that is no
// number.
void TstCommands::counterQuery()
{
    QFETCH(QString, name);
    QFETCH(QString, resolution);
    QFETCH(QString, query);
    const QString sId = addDevice(http);
    const QString sUuid = plugin.pHost->request(
        sId, "API_CMD_AICOUNTER_GET", {name, resolution, "2024-03-05 00:00:00", "2024-03-05 23:59:59"});
    const HostAnswer answer = plugin.pHost->wait(sUuid);
    QTEST(answer.iError, "code");
    QTEST(answer.lResult, "result");
    QCOMPARE(sent(http, sId), QStringList{"GET " + sCounters + '?' + query +
                                          "&datetime=2024-03-05%2000:00:00,2024-03-05%2023:59:59"});
}

void TstCommands::replyForms_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariantList>("result");
    QTest::addColumn<QStringList>("lines");

    const QString sGet = "API_CMD_AICOUNTER_GET", sList = "API_CMD_AICOUNTER_LIST",
                  sInfo = "API_CMD_GET_CONFIG";
    // clang-format off
    QTest::newRow("values end at a zero byte") << sGet << QByteArray(R"([{"in":[7,8]}])") + '\0' + QByteArray(R"([{"in":[9]}])") << QVariantList{"7", "8"} << QStringList{R"([{"in":[7,8]}])", "Counter: 7, 8, "};
    QTest::newRow("non-integral value") << sGet << QByteArray(R"([{"in":[1,2.5,3]}])") << QVariantList{"1", "0", "3"} << QStringList{R"([{"in":[1,2.5,3]}])", "Counter: 1, 0, 3, "};
    QTest::newRow("counter not listed") << sGet << QByteArray(R"([{"out":[1]}])") << QVariantList{} << QStringList{R"([{"out":[1]}])", "Counter: "};
    QTest::newRow("values reply not an array") << sGet << QByteArray(R"({"in":[1]})") << QVariantList{} << QStringList{R"({"in":[1]})"};
    QTest::newRow("values naming a member twice") << sGet << QByteArray(R"([{"in":[1],"in":[2]}])") << QVariantList{} << QStringList{R"([{"in":[1],"in":[2]}])"};
    QTest::newRow("line breaks in the body") << sGet << QByteArray("[{\"in\":\r\n[1]}]") << QVariantList{"1"} << QStringList{R"([{"in":\r\n[1]}])", "Counter: 1, "};
    QTest::newRow("names without time members") << sList << QByteArray(R"([{"out":1,"Timestamp":2,"in":3,"DateTime":4},{"x":4}])") << QVariantList{"in", "out"} << QStringList{R"([{"out":1,"Timestamp":2,"in":3,"DateTime":4},{"x":4}])", "Counter: in, out"};
    QTest::newRow("names from an object") << sList << QByteArray(R"({"in":1})") << QVariantList{} << QStringList{R"({"in":1})", "Counter: "};
    QTest::newRow("line break in a name") << sList << QByteArray(R"([{"a\r\nForged line":1}])") << QVariantList{"a\r\nForged line"} << QStringList{R"([{"a\r\nForged line":1}])", R"(Counter: a\r\nForged line)"};
    QTest::newRow("other line ends in a name") << sList << QByteArray("[{\"a\xC2\x85" "b\xE2\x80\xA8" "c\":1}]") << QVariantList{QString("a\u0085b\u2028c")} << QStringList{R"([{"a\x85b\u2028c":1}])", R"(Counter: a\x85b\u2028c)"};
    QTest::newRow("info with a number and other keys") << sInfo << QByteArray(R"({"swver":7,"mac":"m","x":"y"})") << QVariantList{QVariantMap{{"API_FW", ""}, {"API_MAC", "m"}}} << QStringList{};
    QTest::newRow("info naming a member twice") << sInfo << QByteArray(R"({"swver":"1","swver":"2","mac":"m"})") << lNoInfo << QStringList{};
    // clang-format on
}

// A reply body that is not what the command reads gives plain values, never an error.
void TstCommands::replyForms()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, body);
    const QString sId = addDevice(http);
    devicesim::Fault fault;
    fault.body = body;
    http.setFault(sId, sCounters, fault);
    http.setFault(sId, "/api/system/info/", fault);

    const QString sUuid =
        plugin.pHost->request(sId, command, {"in", "60", "2024-03-05 00:00:00", "2024-03-05 23:59:59"});
    const HostAnswer answer = plugin.pHost->wait(sUuid);
    QCOMPARE(answer.iError, 0);
    QTEST(answer.lResult, "result");
    QTEST(unnamedLines(*plugin.pHost), "lines");
}

void TstCommands::settingsSave_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<ExportUrlForm>("form");
    QTest::addColumn<QString>("parameter"); // "" = none; "<dir>": the test's directory
    QTest::addColumn<QString>("written");   // below the test's directory; "." = a file named by the time

    // clang-format off
    QTest::newRow("into a directory") << true << ExportUrlForm::PlainPath << "<dir>" << ".";
    QTest::newRow("backslash path, replacing a file") << false << ExportUrlForm::BackslashPath << "<dir>/old.ndb" << "old.ndb";
    QTest::newRow("own absolute url, no destination") << false << ExportUrlForm::AbsoluteUrl << "" << ".";
    QTest::newRow("relative file name") << false << ExportUrlForm::PlainPath << "sub/b.ndb" << "sub/b.ndb";
    QTest::newRow("relative name starting with a colon") << false << ExportUrlForm::PlainPath << ":b.ndb" << ":b.ndb";
    QTest::newRow("relative path climbing above the root") << false << ExportUrlForm::PlainPath << "../../../../../../../../../../../../../..<dir>/c.ndb" << "c.ndb";
    // clang-format on
}

// The backup lands where the destination says, taken against the current directory when the request is sent,
// whole, under its real path, and nothing else is left in the directory.
void TstCommands::settingsSave()
{
    QFETCH(bool, tls);
    QFETCH(ExportUrlForm, form);
    QFETCH(QString, parameter);
    QFETCH(QString, written);
    devicesim::Simulator &sim = tls ? https : http;
    const QString sId = addDevice(sim);
    sim.setExportUrlForm(sId, form);
    QVERIFY(QDir(sDir).mkpath("sub"));
    QVERIFY(writeFile(sDir + "/old.ndb", "old"));
    const QString sPrevious = QDir::currentPath();
    QDir::setCurrent(sDir);
    const QString sUuid = plugin.pHost->request(sId, "API_CMD_SETTINGS_SAVE",
                                                parameter.isEmpty() ? QVariantList{} : inDir({parameter}));
    const HostAnswer answer = plugin.pHost->wait(sUuid);
    QDir::setCurrent(sPrevious);
    QCOMPARE(answer.iError, 0);
    QCOMPARE(answer.lResult.size(), 1);

    const QString sWritten = answer.lResult.first().toString();
    QCOMPARE(readFile(sWritten), sim.settings(sId));
    const QString sRelative = QDir(sDir).relativeFilePath(sWritten);
    if (written == ".")
        QVERIFY2(QRegularExpression("^\\d{17}_db\\.ndb$").match(sRelative).hasMatch(), qPrintable(sWritten));
    else
        QCOMPARE(sRelative, written);
    QStringList lFiles{"old.ndb", sRelative};
    lFiles.removeDuplicates();
    lFiles.sort();
    QCOMPARE(filesUnder(sDir), lFiles);

    const QString sUrlValue = form == ExportUrlForm::PlainPath       ? sExportFile
                              : form == ExportUrlForm::BackslashPath ? QString(sExportFile).replace('/', '\\')
                                                                     : sim.baseUrl(sId) + sExportFile;
    QCOMPARE(unnamedLines(*plugin.pHost), (QStringList{"Temp filename: " + sUrlValue, ""}));
    QVERIFY(plugin.pHost->lines(sUuid).contains(
        QStringLiteral("New download file: %1 (%2)").arg(sWritten, sUuid)));
    QCOMPARE(sent(sim, sId), (QStringList{"POST " + sExportPath, "GET " + sExportFile}));
}

void TstCommands::exportWithoutUsableUrl_data()
{
    QTest::addColumn<QByteArray>("body");  // export reply; empty: the device's own
    QTest::addColumn<QString>("override"); // "url" value; %1: HTTP port, %2: HTTPS port, %3: device id
    QTest::addColumn<QString>("reported"); // what "Temp filename: " shows

    // clang-format off
    QTest::newRow("no url") << QByteArray(R"({"status":"ok"})") << QString() << QString();
    QTest::newRow("url not a string") << QByteArray(R"({"url":42})") << QString() << QString();
    QTest::newRow("not json") << QByteArray("url=/files/export/settings.ndb") << QString() << QString();
    QTest::newRow("only slashes") << QByteArray() << "//" << "//";
    QTest::newRow("other host") << QByteArray() << "http://localhost:%1/dev/%3/files/export/settings.ndb" << "http://localhost:%1/dev/%3/files/export/settings.ndb";
    QTest::newRow("other port") << QByteArray() << "http://127.0.0.1:%2/dev/%3/files/export/settings.ndb" << "http://127.0.0.1:%2/dev/%3/files/export/settings.ndb";
    QTest::newRow("other scheme") << QByteArray() << "https://127.0.0.1:%1/dev/%3/files/export/settings.ndb" << "https://127.0.0.1:%1/dev/%3/files/export/settings.ndb";
    QTest::newRow("line breaks") << QByteArray() << "http://127.0.0.2:%1/x\r\nForged line" << "http://127.0.0.2:%1/x\\r\\nForged line";
    QTest::newRow("user info") << QByteArray() << "http://admin:url-secret-7@127.0.0.2:%1/x" << "http://127.0.0.2:%1/x";
    // clang-format on
}

// The device's credentials never go where it points: an export without a usable location ends the command.
void TstCommands::exportWithoutUsableUrl()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, override);
    QFETCH(QString, reported);
    const QString sId = addDevice(http);
    https.addDevice(sId); // the same device path behind another port
    const auto fill = [&](QString sText) {
        return sText.replace("%1", QString::number(http.port()))
            .replace("%2", QString::number(https.port()))
            .replace("%3", sId);
    };
    devicesim::Fault fault;
    fault.body = body;
    if (!body.isEmpty())
        http.setFault(sId, sExportPath, fault);
    http.setExportUrlOverride(sId, fill(override));
    plugin.pHost->addSecret("url-secret-7");

    const QString sUuid = plugin.pHost->request(sId, "API_CMD_SETTINGS_SAVE", {sDir});
    const HostAnswer answer = plugin.pHost->wait(sUuid);
    QCOMPARE(answer.iError, 103);
    QCOMPARE(answer.lResult, QVariantList{});
    QCOMPARE(unnamedLines(*plugin.pHost), QStringList{"Temp filename: " + fill(reported)});
    const QString sRefusal = QStringLiteral("Refused download location: %1 (%2)").arg(fill(reported), sUuid);
    QCOMPARE(plugin.pHost->lLogs.count(sRefusal), override.isEmpty() ? 0 : 1);
    QCOMPARE(sent(http, sId), QStringList{"POST " + sExportPath});
    QVERIFY(https.requests(sId).isEmpty());
    QVERIFY(filesUnder(sDir).isEmpty());
}

void TstCommands::notJpeg_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: none, or the simulator's HTML page
    QTest::addColumn<bool>("html");

    QTest::newRow("error page sent with 200") << QByteArray() << true;
    QTest::newRow("empty body") << QByteArray() << false;
    QTest::newRow("start-of-image marker only") << QByteArray("\xFF\xD8") << false;
}

// A snapshot that is not a JPEG is a failure, named in the log without the URL's user info.
void TstCommands::notJpeg()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, html);
    const QString sId = addDevice(http, "secret", "admin:url-secret-7");
    devicesim::Fault fault;
    fault.body = body;
    fault.emptyBody = true;
    fault.notJson = html;
    http.setFault(sId, "/api/snapshot/jpeg/", fault);

    const QString sUuid = plugin.pHost->request(sId, "API_CMD_SNAPSHOT", {2});
    const HostAnswer answer = plugin.pHost->wait(sUuid);
    QCOMPARE(answer.iError, 103);
    QCOMPARE(answer.lResult, lNoImage);
    QVERIFY(plugin.pHost->lLogs.contains(
        QStringLiteral("Not a JPEG image: %1/api/snapshot/jpeg/?ch=2 (%2)").arg(http.baseUrl(sId), sUuid)));
    QVERIFY(!plugin.pHost->lLogs.contains("Got snapshot."));
}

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
    // clang-format off
    QTest::newRow("unknown device") << sSim << "nosuch" << "API_CMD_RESTART" << QVariantList{} << QVariantList{} << "Unknown device: nosuch (%1)";
    QTest::newRow("device id in other case") << sSim << "<ID>" << "API_CMD_GET_CONFIG" << QVariantList{} << lNoInfo << "Unknown device: <ID> (%1)";
    QTest::newRow("command in other case") << sSim << "" << "api_cmd_get_config" << QVariantList{} << QVariantList{} << "Unknown command: api_cmd_get_config (%1)";
    QTest::newRow("command with a line break") << sSim << "" << "API_CMD_REBOOT\nForged line" << QVariantList{} << QVariantList{} << "Unknown command: API_CMD_REBOOT\\nForged line (%1)";
    QTest::newRow("internal download step") << sSim << "" << "API_CMD_INTERNAL_SETTINGS_DOWNLOAD" << QVariantList{sExportFile, "x.ndb"} << QVariantList{} << "Unknown command: API_CMD_INTERNAL_SETTINGS_DOWNLOAD (%1)";
    QTest::newRow("internal login") << sSim << "" << "API_CMD_INTERNAL_LOGIN" << QVariantList{} << QVariantList{} << "Unknown command: API_CMD_INTERNAL_LOGIN (%1)";
    QTest::newRow("snapshot without channel") << sSim << "" << "API_CMD_SNAPSHOT" << QVariantList{} << lNoImage << "Missing parameters: API_CMD_SNAPSHOT (%1)";
    QTest::newRow("counter with three parameters") << sSim << "" << "API_CMD_AICOUNTER_GET" << QVariantList{"in", "60", "2024-03-05 00:00:00"} << QVariantList{} << "Missing parameters: API_CMD_AICOUNTER_GET (%1)";
    QTest::newRow("firmware without file") << sSim << "" << "API_CMD_FIRMWARE_UPDATE" << QVariantList{} << QVariantList{} << "Missing parameters: API_CMD_FIRMWARE_UPDATE (%1)";
    QTest::newRow("firmware file null") << sSim << "" << "API_CMD_FIRMWARE_UPDATE" << QVariantList{QVariant()} << QVariantList{} << sNoFile;
    QTest::newRow("firmware file a map") << sSim << "" << "API_CMD_FIRMWARE_UPDATE" << QVariantList{QVariantMap{{"file", "/etc/hostname"}}} << QVariantList{} << sNoFile;
    QTest::newRow("settings file a list") << sSim << "" << "API_CMD_SETTINGS_LOAD" << QVariantList{QVariantList{"/etc/hostname"}} << QVariantList{} << sNoFile;
    QTest::newRow("settings file a string list") << sSim << "" << "API_CMD_SETTINGS_LOAD" << QVariantList{QStringList{"/etc/hostname"}} << QVariantList{} << sNoFile;
    QTest::newRow("settings file with a zero character") << sSim << "" << "API_CMD_SETTINGS_LOAD" << QVariantList{sNul} << QVariantList{} << "Could not open upload file: /tmp/x\\x00y, Invalid file name (%1)";
    QTest::newRow("backup destination with a zero character") << sSim << "" << "API_CMD_SETTINGS_SAVE" << QVariantList{sNul} << QVariantList{} << "Invalid backup destination: /tmp/x\\x00y (%1)";
    QTest::newRow("backup destination a list") << sSim << "" << "API_CMD_SETTINGS_SAVE" << QVariantList{QVariantList{"/tmp"}} << QVariantList{} << "Invalid backup destination:  (%1)";
    QTest::newRow("file URL") << "file:///etc/passwd?" << "" << "API_CMD_SNAPSHOT" << QVariantList{1} << lNoImage << "Unsupported device URL: file:///etc/passwd? (%1)";
    QTest::newRow("URL without host") << "http:///dev/1" << "" << "API_CMD_GET_CONFIG" << QVariantList{} << lNoInfo << "Unsupported device URL: http:///dev/1 (%1)";
    QTest::newRow("other scheme, with user info") << "ftp://admin:url-secret-7@127.0.0.1/" << "" << "API_CMD_FIRMWARE_UPDATE" << QVariantList{sUpload} << QVariantList{} << "Unsupported device URL: ftp://127.0.0.1/ (%1)";
    QTest::newRow("URL without scheme") << "127.0.0.1:8080" << "" << "API_CMD_SETTINGS_SAVE" << QVariantList{} << QVariantList{} << "Unsupported device URL: 127.0.0.1:8080 (%1)";
    // clang-format on
}

// Refused before anything is read or sent, with one line saying why and the answer a host may index.
void TstCommands::rejectedRequests()
{
    QFETCH(QString, url);
    QFETCH(QString, device);
    QFETCH(QString, command);
    QFETCH(QVariantList, params);
    QFETCH(QString, line);
    const QString sId = addDevice(http);
    device.replace("<ID>", sId.toUpper());
    line.replace("<ID>", sId.toUpper());
    QCOMPARE(plugin.pHost->changeDevice(sId, url.replace("<sim>", http.baseUrl(sId)), "admin", "secret"), 0);
    const QString sPrevious = QDir::currentPath();
    QDir::setCurrent(sDir);
    const QString sUuid = plugin.pHost->request(device.isEmpty() ? sId : device, command, params);
    const HostAnswer answer = plugin.pHost->wait(sUuid);
    QDir::setCurrent(sPrevious);
    QCOMPARE(answer.iError, 103);
    QTEST(answer.lResult, "result");
    QCOMPARE(plugin.pHost->lLogs, QStringList{line.arg(sUuid)});
    QVERIFY(http.requests(sId).isEmpty());
    QVERIFY(filesUnder(sDir).isEmpty());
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

// A host slot may submit from inside any emission; the new request is answered once, later.
void TstCommands::reentrantSubmission()
{
    QFETCH(QString, first);
    QFETCH(QString, trigger);
    HostRecorder &host = *plugin.pHost;
    const QString sId = addDevice(http);
    QString sInner;
    const auto submitOnce = [&] {
        if (sInner.isEmpty())
            sInner = host.request(sId, "API_CMD_GET_CONFIG");
    };
    if (trigger.isEmpty())
        host.onAnswerHook = [&](const HostAnswer &) { submitOnce(); };
    else
        host.onLogLine = [&](const QString &sLine) {
            if (sLine.startsWith(trigger))
                submitOnce();
        };

    const QString sOuter = host.request(first.isEmpty() ? sId : first, "API_CMD_GET_CONFIG");
    QVERIFY(host.wait(sOuter).iError >= 0);
    QVERIFY(!sInner.isEmpty());
    const HostAnswer inner = host.wait(sInner);
    QCOMPARE(inner.iError, 0);
    QCOMPARE(inner.lResult.value(0).toMap().value("API_FW").toString(), QStringLiteral("7.4.2-rc1"));
}

QTEST_GUILESS_MAIN(TstCommands)
#include "tst_commands.moc"
