// The web editor on a real WebEngine page: the built-in editor page, writing the article into the
// face the page shows, the page's own toolbar with page script off, and what an article must not
// be able to do (run script, read local files, carry the editor frame away).

#include "gui/widgets/web_editor.h"
#include "store/run_directory.h"
#include "support/raw_http_server.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>
#include <optional>

#include <unistd.h>

using zendra::PathFromUtf8;
using zendra::RunDirectory;
using zendra::WebEditor;

namespace {

// Generous: WebEngine starts slowly on a loaded machine. Nothing here measures time.
constexpr int kWait = 60000;

// QString hands over its text as UTF-8, which is what PathFromUtf8 expects, so a folder name
// outside ASCII survives the conversion.
std::filesystem::path fsPath(const QString& path)
{
    return PathFromUtf8(path.toStdString());
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// against content they know is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing truncates an existing file. A short write counts as failure, and the file is
// closed when the function returns, so the next step can read it or load it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The read flag tells an empty article from an answer that did not come, because html is empty in
// both cases.
struct Article {
    QString html;
    bool sourceMode = false;
    bool read = false;
};

Article readArticle(const WebEditor& editor)
{
    // The result is shared with the callback because the answer may arrive after the wait has
    // given up. A reference to a local variable would dangle by then.
    auto article = std::make_shared<Article>();
    editor.readArticle([article](QString html, bool sourceMode) { *article = {std::move(html), sourceMode, true}; });
    // article->read tells whether it came.
    static_cast<void>(QTest::qWaitFor([&] { return article->read; }, kWait));
    return *article;
}

// Runs script in the page's application world, standing in for any script the page could run.
// Plain DOM only, so that the checks see the page itself rather than the bridge's idea of it.
QVariant evaluate(WebEditor& editor, const QString& script)
{
    // The outer optional records that the callback ran. A script that returns undefined still
    // fills it, with an invalid QVariant, and so ends the wait at once.
    auto result = std::make_shared<std::optional<QVariant>>();
    editor.page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                 [result](const QVariant& value) { *result = value; });
    // A timeout is not reported separately: the caller gets an invalid QVariant, which converts to
    // false, zero or an empty string.
    static_cast<void>(QTest::qWaitFor([&] { return result->has_value(); }, kWait));
    return result->value_or(QVariant());
}

// The result of the last editorPageLoaded, or nothing when none came.
std::optional<bool> loadPage(WebEditor& editor, const std::filesystem::path& page)
{
    QSignalSpy loaded(&editor, &WebEditor::editorPageLoaded);
    editor.loadEditorPage(page);
    // QSignalSpy::wait counts just the signals that arrive while it runs. This works because
    // editorPageLoaded comes from the event loop after loadEditorPage has returned. If the editor
    // emitted it inside the call, even for an empty path, the wait would run to its timeout and
    // report nothing.
    if (!loaded.wait(kWait)) {
        return std::nullopt;
    }
    return loaded.last().first().toBool();
}

bool showArticle(WebEditor& editor, const QString& html)
{
    // The same rule holds as in loadPage: articleShown has to arrive from the event loop, after
    // showHtml has returned. True means that the editor reported the article as shown; what the
    // page then holds is checked separately.
    QSignalSpy shown(&editor, &WebEditor::articleShown);
    editor.showHtml(html);
    return shown.wait(kWait);
}

bool waitForMode(const WebEditor& editor, bool sourceMode)
{
    // Asks the page again on each round, because a mode switch takes effect in the page some time
    // after the call or click that requested it.
    return QTest::qWaitFor([&] { return readArticle(editor).sourceMode == sourceMode; }, kWait);
}

// Clicks the toolbar button with the given command the way a user does, through the view.
bool clickToolbarButton(WebEditor& editor, const QString& command)
{
    // The script returns the button's centre relative to the visible page. A button at left 10
    // with width 24 gives x = 22. The numbers serve directly as widget coordinates, which holds
    // while the page is shown unzoomed.
    const QVariantList centre =
        evaluate(editor, QStringLiteral("(function () {"
                                        "  var r = document.querySelector('[data-editor-command=\"%1\"]')"
                                        "      .getBoundingClientRect();"
                                        "  return [r.left + r.width / 2, r.top + r.height / 2];"
                                        "})()")
                             .arg(command))
            .toList();
    // If no button has this command, the script throws and the list stays empty. The focus proxy
    // is the child widget through which WebEngine takes input; a click sent to the view itself
    // would not reach the page.
    if (centre.size() != 2 || !editor.focusProxy()) {
        return false;
    }
    QTest::mouseClick(editor.focusProxy(), Qt::LeftButton, {},
                      QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble())));
    // True says that the click was sent, not that the page has acted on it. Callers wait for the
    // effect.
    return true;
}

// A piece of script, not a result: tests append a property such as .innerHTML and pass the whole
// to evaluate. It reads the visual face directly from the DOM, as kSourceBox does for the source
// face.
const QString kFrameBody = QStringLiteral("document.getElementById('editor_body_area').contentDocument.body");
const QString kSourceBox = QStringLiteral("document.getElementById('editor_body_textarea')");

} // namespace

// Most tests start from openBuiltInPage, put an article in with showArticle and check it by two
// routes: readArticle asks the editor, evaluate looks at the page's DOM. The page works in another
// process, so each step waits for a signal or polls until the state is reached. Tests share no
// state, since each builds its own directory and editor.
class TestWebEditor : public QObject {
    Q_OBJECT

private:
    // A run directory holding the built-in page, and an editor showing it. The editor stays
    // hidden, as the main window keeps it until an article is finished.
    struct Fixture {
        // Declared before the editor so that it is destroyed after it. The page file therefore
        // outlives the view that has it loaded.
        QTemporaryDir dir;
        std::unique_ptr<WebEditor> editor;
        QString path(const QString& name) const { return dir.filePath(name); }
    };

    // Returns null on failure, because QVERIFY leaves its function with a plain return and cannot
    // be used where a value is due. Callers check the pointer first.
    std::unique_ptr<Fixture> openBuiltInPage()
    {
        auto f = std::make_unique<Fixture>();
        // The page file must exist before the editor is told to load it, so the installation comes
        // first.
        if (!f->dir.isValid() || !WebEditor::InstallEditorPage(RunDirectory(fsPath(f->dir.path())))) {
            return nullptr;
        }
        f->editor = std::make_unique<WebEditor>();
        f->editor->resize(900, 600);
        // Comparing the optional with true rejects both a load reported as failed and one that was
        // not reported at all.
        if (loadPage(*f->editor, fsPath(f->path(QStringLiteral("html.htm")))) != true) {
            return nullptr;
        }
        return f;
    }

private slots:
    void installEditorPage();
    void builtInPageLoadsEditable();
    void showHtmlWritesIntoTheShownFace_data();
    void showHtmlWritesIntoTheShownFace();
    void switchingModesCarriesTheArticle();
    void toolbarWorksWithPageScriptOff();
    void articleMarkupRunsNoScript();
    void pageCannotReadLocalFiles();
    void articlePicturesAreFetched();
    void brokenPageIsNotUsed_data();
    void brokenPageIsNotUsed();
    void missingPageFileFailsToLoad();
    void reloadDiscardsTheArticle();
};

void TestWebEditor::installEditorPage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RunDirectory run(fsPath(dir.path()));
    const QString page = dir.filePath(QStringLiteral("html.htm"));

    QVERIFY(WebEditor::InstallEditorPage(run));
    const QByteArray written = readFile(page);
    // The page compiled into the program as a Qt resource is the reference. The installed copy
    // must match it byte for byte.
    QFile builtIn(QStringLiteral(":/zendra/html.htm"));
    QVERIFY(builtIn.open(QIODevice::ReadOnly));
    QCOMPARE(written, builtIn.readAll());
    // The other tests and the editor's load check depend on these two ids: the frame holds the
    // visual face, the text area the source face.
    QVERIFY(written.contains("id=\"editor_body_area\""));
    QVERIFY(written.contains("id=\"editor_body_textarea\""));

    // A page of the user's own stays as it is.
    const QByteArray own = "<html><body><p>my own editor</p></body></html>";
    QVERIFY(writeFile(page, own));
    // Installing over an existing page still reports success. True therefore means that a page is
    // present, not that the built-in one was written.
    QVERIFY(WebEditor::InstallEditorPage(run));
    QCOMPARE(readFile(page), own);

    // A run directory that is a file cannot hold a page.
    const QString notAFolder = dir.filePath(QStringLiteral("plain-file"));
    QVERIFY(writeFile(notAFolder, "x"));
    QVERIFY(!WebEditor::InstallEditorPage(RunDirectory(fsPath(notAFolder))));
}

void TestWebEditor::builtInPageLoadsEditable()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    QVERIFY(editor.pageLoaded());

    const Article empty = readArticle(editor);
    // Checked before the empty text below, which would otherwise also match a read that timed out.
    QVERIFY(empty.read);
    QCOMPARE(empty.html, QString());
    QVERIFY(!empty.sourceMode);

    // The visual mode is on and the article can be edited, with no script of the page's own.
    QCOMPARE(evaluate(editor, kSourceBox + QStringLiteral(".style.display")).toString(), QStringLiteral("none"));
    QCOMPARE(evaluate(editor, kFrameBody + QStringLiteral(".isContentEditable")).toBool(), true);
    // The built-in page contains no script element, so its toolbar and editing cannot depend on
    // script of its own.
    QCOMPARE(evaluate(editor, QStringLiteral("document.scripts.length")).toInt(), 0);
}

void TestWebEditor::showHtmlWritesIntoTheShownFace_data()
{
    QTest::addColumn<bool>("sourceMode");
    QTest::addColumn<QString>("html");

    const QString article = QStringLiteral("<p>第一段，标题下的正文。</p><p>第二段 &amp; <b>粗体</b> "
                                           "<a href=\"http://example.com/a.html\">链接</a></p>");
    // Everything that would break a script built by pasting text into it.
    const QString awkward = QStringLiteral("<p class=\"a\">it's \"quoted\" `tick` ${x} \\back\\slash</p>\n"
                                           "</script><script>top.document.title='x'</script>\n"
                                           "&lt;kept&gt; &amp;amp; \u2028 \u2029 制表\t符");
    QTest::newRow("visual, article") << false << article;
    // Plain text without tags must come back unchanged too, with no paragraph added around it.
    QTest::newRow("visual, the time-out answer") << false << QStringLiteral("网络超时请重试");
    QTest::newRow("source, article") << true << article;
    // Used with the source face alone, since a text area keeps characters as they are. The visual
    // face would parse the text as HTML and write it out again in its own form. The line breaks
    // are bare \n because a text area turns \r\n into \n.
    QTest::newRow("source, awkward text kept exactly") << true << awkward;
}

void TestWebEditor::showHtmlWritesIntoTheShownFace()
{
    QFETCH(bool, sourceMode);
    QFETCH(QString, html);
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    // The mode has to be settled before the article is shown, because showHtml writes into
    // whichever face is current at that time.
    if (sourceMode) {
        editor.setSourceMode(true);
        QVERIFY(waitForMode(editor, true));
    }

    QVERIFY(showArticle(editor, html));
    const Article shown = readArticle(editor);
    QCOMPARE(shown.sourceMode, sourceMode);
    // Exact equality also works in the visual mode because the samples are already in the form a
    // browser writes: double-quoted attributes, &amp; escaped and tags closed.
    QCOMPARE(shown.html, html);

    // The other face is left alone.
    if (sourceMode) {
        // Read from the DOM, because readArticle reports the current face and could not reveal
        // text written into the other one.
        QCOMPARE(evaluate(editor, kFrameBody + QStringLiteral(".innerHTML")).toString(), QString());
    } else {
        QCOMPARE(evaluate(editor, kSourceBox + QStringLiteral(".value")).toString(), QString());
    }
}

void TestWebEditor::switchingModesCarriesTheArticle()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    const QString article = QStringLiteral("<p>一段文字</p><p><img src=\"http://127.0.0.1:9/a.jpg\"></p>");
    QVERIFY(showArticle(editor, article));

    // The switch must copy the article from the frame into the source box and hide the frame. The
    // next checks cover both.
    editor.setSourceMode(true);
    QVERIFY(waitForMode(editor, true));
    QCOMPARE(readArticle(editor).html, article);
    QCOMPARE(evaluate(editor, QStringLiteral("document.getElementById('editor_body_area').style.display")).toString(),
             QStringLiteral("none"));

    // Once the source box has been set, only its value shows; a new article must still appear.
    const QString next = QStringLiteral("<p>第二篇</p>");
    QVERIFY(showArticle(editor, next));
    QCOMPARE(readArticle(editor).html, next);

    // The frame still held the first article while the second went into the source box. Reading
    // the second one back shows that the switch overwrites the old content of the frame.
    editor.setSourceMode(false);
    QVERIFY(waitForMode(editor, false));
    QCOMPARE(readArticle(editor).html, next);
    QCOMPARE(evaluate(editor, kSourceBox + QStringLiteral(".style.display")).toString(), QStringLiteral("none"));
}

void TestWebEditor::toolbarWorksWithPageScriptOff()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    // The fixture leaves the editor hidden. It has to be visible here so that the page is laid out
    // and takes mouse clicks.
    editor.show();
    QVERIFY(showArticle(editor, QStringLiteral("<p>要加粗的字</p>")));

    // Select the paragraph's text inside the frame, then press B.
    QVERIFY(evaluate(editor, QStringLiteral("(function () {"
                                            "  var d = document.getElementById('editor_body_area').contentDocument;"
                                            "  var range = d.createRange();"
                                            "  range.selectNodeContents(d.body.firstChild);"
                                            "  d.getSelection().removeAllRanges();"
                                            "  d.getSelection().addRange(range);"
                                            "  return true;"
                                            "})()"))
                .toBool());
    // The command acts on the selection made just before. That script returns true at its end, so
    // an exception on the way fails the check there and not here.
    QVERIFY(clickToolbarButton(editor, QStringLiteral("bold")));
    QVERIFY(QTest::qWaitFor([&] { return readArticle(editor).html.contains(u"<b>要加粗的字</b>"); }, kWait));

    // The link button takes its address from the box next to it.
    QVERIFY(evaluate(editor, QStringLiteral("(function () {"
                                            "  document.getElementById('editor_link_address').value ="
                                            "      ' http://example.com/a.html ';"
                                            "  var d = document.getElementById('editor_body_area').contentDocument;"
                                            "  d.getSelection().selectAllChildren(d.body.firstChild);"
                                            "  return true;"
                                            "})()"))
                .toBool());
    // The address was typed with a blank on either side, and the expected markup below has none,
    // so the button must trim it.
    QVERIFY(clickToolbarButton(editor, QStringLiteral("createLink")));
    // The link ends up inside the bold element, because the selection covers the paragraph's
    // children and the earlier formatting has to survive.
    const QString linked = QStringLiteral("<p><b><a href=\"http://example.com/a.html\">要加粗的字</a></b></p>");
    QVERIFY2(QTest::qWaitFor([&] { return readArticle(editor).html == linked; }, kWait),
             qPrintable(readArticle(editor).html));

    // The same round trip as with setSourceMode, now started from the page's own buttons. The
    // editor must notice a mode change that it did not request.
    QVERIFY(clickToolbarButton(editor, QStringLiteral("source")));
    QVERIFY(waitForMode(editor, true));
    QCOMPARE(readArticle(editor).html, linked);

    QVERIFY(clickToolbarButton(editor, QStringLiteral("visual")));
    QVERIFY(waitForMode(editor, false));
    QCOMPARE(readArticle(editor).html, linked);
}

void TestWebEditor::articleMarkupRunsNoScript()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    const QString pageTitle = evaluate(editor, QStringLiteral("document.title")).toString();
    // An evaluation that fails also gives an empty string. Without this check two failed reads
    // would compare equal below and hide a changed title.
    QVERIFY(!pageTitle.isEmpty());

    // Three ways for markup to start script: an event handler, a script element and a document
    // nested through srcdoc. Each tries to change the title of the outer page, and the handler
    // also that of the frame, so the two titles show whether one of them ran.
    QVERIFY(showArticle(editor, QStringLiteral("<p>正文</p>"
                                               "<img id=\"probe\" src=\"x\" "
                                               "onerror=\"document.title='pwned'; top.document.title='pwned'\">"
                                               "<script>top.document.title='pwned'</script>"
                                               "<iframe id=\"nested\" "
                                               "srcdoc=\"<script>top.document.title='pwned'</script>\"></iframe>")));

    // Wait until the picture has failed and the nested frame has loaded: by then their script
    // would have run.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // An image counts as complete after a failed load too, so this becomes true once the
            // handler's moment has passed. The nested document may not exist at first, hence the
            // test for null.
            return evaluate(editor, QStringLiteral("(function () {"
                                                   "  var d = document.getElementById('editor_body_area')"
                                                   "      .contentDocument;"
                                                   "  var nested = d.getElementById('nested').contentDocument;"
                                                   "  return d.getElementById('probe').complete &&"
                                                   "      !!nested && nested.readyState === 'complete';"
                                                   "})()"))
                .toBool();
        },
        kWait));
    QCOMPARE(evaluate(editor, QStringLiteral("document.title")).toString(), pageTitle);
    QCOMPARE(evaluate(editor, QStringLiteral("document.getElementById('editor_body_area').contentDocument.title"))
                 .toString(),
             QString());
    // Shows that the article really was written, so the unchanged titles do not come from an empty
    // frame. The rest is not compared, because the browser may write that markup differently.
    QVERIFY(readArticle(editor).html.startsWith(u"<p>正文</p>"));
}

void TestWebEditor::pageCannotReadLocalFiles()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    // A file next to the page itself: the nearest a page could reach.
    const QByteArray marker = "zendra-secret-5c1e";
    const QString secret = f->path(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, marker));
    const QString secretUrl = QUrl::fromLocalFile(secret).toString();

    // The request is synchronous, so the script can return the outcome directly. An exception
    // becomes the word refused; what counts is that the marker text is absent.
    const QString readBack = evaluate(editor, QStringLiteral("(function () {"
                                                             "  try {"
                                                             "    var x = new XMLHttpRequest();"
                                                             "    x.open('GET', '%1', false);"
                                                             "    x.send();"
                                                             "    return x.responseText;"
                                                             "  } catch (e) {"
                                                             "    return 'refused';"
                                                             "  }"
                                                             "})()")
                                                  .arg(secretUrl))
                                 .toString();
    QVERIFY2(!readBack.contains(QString::fromLatin1(marker)), qPrintable(readBack));

    // An article that points a frame at the file and asks its own frame to go there.
    QSignalSpy refused(&editor, &WebEditor::navigationRefused);
    QVERIFY(showArticle(editor, QStringLiteral("<p>正文</p><iframe id=\"leak\" src=\"%1\"></iframe>"
                                               "<meta http-equiv=\"refresh\" content=\"0;url=%1\">")
                                    .arg(secretUrl)));
    // Two attempts are expected, one from the inner frame's source and one from the refresh, since
    // arg fills both places with the same address. More are accepted, but the loop requires each
    // to name the file.
    QVERIFY(QTest::qWaitFor([&] { return refused.count() >= 2; }, kWait));
    for (const QList<QVariant>& call : refused) {
        QCOMPARE(call.first().toUrl(), QUrl(secretUrl));
    }
    // A frame whose document is out of reach yields null, and reading from it throws. The empty
    // string returned then cannot contain the marker.
    const QString leaked = evaluate(editor, QStringLiteral("(function () {"
                                                           "  var d = document.getElementById('editor_body_area')"
                                                           "      .contentDocument;"
                                                           "  var leak = d && d.getElementById('leak');"
                                                           "  try {"
                                                           "    return leak.contentDocument.documentElement.outerHTML;"
                                                           "  } catch (e) {"
                                                           "    return '';"
                                                           "  }"
                                                           "})()"))
                               .toString();
    QVERIFY2(!leaked.contains(QString::fromLatin1(marker)), qPrintable(leaked));

    // The editor frame stayed where it was and still takes the next article.
    QVERIFY(readArticle(editor).html.startsWith(u"<p>正文</p>"));
    // Writing a second article needs the original frame document. Had the refresh moved the frame
    // away, this would fail.
    QVERIFY(showArticle(editor, QStringLiteral("<p>下一篇</p>")));
    QCOMPARE(readArticle(editor).html, QStringLiteral("<p>下一篇</p>"));
}

void TestWebEditor::articlePicturesAreFetched()
{
    // The pictures of a finished article live on the user's image server and must show.
    static const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00"
                               "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    // Declared before the fixture and so destroyed after it: the server is still there while the
    // editor shuts down.
    zendra::test_support::RawHttpServer images([](const zendra::test_support::RawExchange& exchange) {
        // The length is given because the picture contains zero bytes. Built from the pointer
        // alone, the string would end after 7 bytes, at the first zero. The 1 taken off is the
        // terminator that the compiler adds to the literal.
        const std::string body(kGif, sizeof kGif - 1);
        exchange.send("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
    });
    auto f = openBuiltInPage();
    QVERIFY(f);
    QVERIFY(showArticle(
        *f->editor,
        QStringLiteral("<p>文章。<img src=\"%1/pic.gif\"></p>").arg(QString::fromStdString(images.origin()))));
    // The arrival of a request is the proof. The test does not look at whether the picture is
    // painted.
    QVERIFY(QTest::qWaitFor([&] { return !images.requests().empty(); }, kWait));
    QVERIFY(images.requests().front().starts_with("GET /pic.gif HTTP/1.1\r\n"));
}

void TestWebEditor::brokenPageIsNotUsed_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("neither element") << QByteArray("<!DOCTYPE html><html><body><p>nothing here</p></body></html>");
    QTest::newRow("source box only") << QByteArray(
        "<!DOCTYPE html><html><body><textarea id=\"editor_body_textarea\"></textarea></body></html>");
    QTest::newRow("frame only") << QByteArray(
        "<!DOCTYPE html><html><body><iframe id=\"editor_body_area\" srcdoc=\"<p>x</p>\"></iframe></body></html>");
    // Both ids are present, but a div has no document of its own to write into. Looking for the
    // ids alone would accept this page.
    QTest::newRow("area that is no frame")
        << QByteArray("<!DOCTYPE html><html><body><div id=\"editor_body_area\"></div>"
                      "<textarea id=\"editor_body_textarea\" style=\"display:none\"></textarea></body></html>");
}

void TestWebEditor::brokenPageIsNotUsed()
{
    QFETCH(QByteArray, page);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pagePath = dir.filePath(QStringLiteral("html.htm"));
    QVERIFY(writeFile(pagePath, page));

    WebEditor editor;
    editor.resize(900, 600);
    editor.show();
    // The expected value is a reported false. An empty optional, meaning that no signal came,
    // would fail the comparison.
    QCOMPARE(loadPage(editor, fsPath(pagePath)), std::optional<bool>(false));
    QVERIFY(!editor.pageLoaded());

    // Taken before the two calls that must do nothing on a rejected page. Reading the body again
    // afterwards also runs the event loop, so an articleShown still on its way could be counted.
    const QString before = evaluate(editor, QStringLiteral("document.body.innerHTML")).toString();
    QSignalSpy shown(&editor, &WebEditor::articleShown);
    editor.setSourceMode(true);
    editor.showHtml(QStringLiteral("<p>文章</p>"));
    QCOMPARE(evaluate(editor, QStringLiteral("document.body.innerHTML")).toString(), before);
    QCOMPARE(shown.count(), 0);
}

void TestWebEditor::missingPageFileFailsToLoad()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    QVERIFY(editor.pageLoaded());

    // A page that was there before counts for nothing once another load fails.
    QCOMPARE(loadPage(editor, fsPath(f->path(QStringLiteral("absent.htm")))), std::optional<bool>(false));
    QVERIFY(!editor.pageLoaded());
    // An empty path must be answered by the signal as well, or code waiting for the result of a
    // load would hang.
    QCOMPARE(loadPage(editor, std::filesystem::path()), std::optional<bool>(false));
    QVERIFY(!editor.pageLoaded());
}

void TestWebEditor::reloadDiscardsTheArticle()
{
    auto f = openBuiltInPage();
    QVERIFY(f);
    WebEditor& editor = *f->editor;
    QVERIFY(showArticle(editor, QStringLiteral("<p>旧文章</p>")));
    // Puts the editor into the state furthest from a new page, source mode with an article, so
    // that each part of the reset can be seen.
    editor.setSourceMode(true);
    QVERIFY(waitForMode(editor, true));

    QSignalSpy loaded(&editor, &WebEditor::editorPageLoaded);
    // Called without a path: the editor has to remember the one it loaded last, which the path
    // check below confirms.
    editor.reloadEditorPage();
    QVERIFY(loaded.wait(kWait));
    QCOMPARE(loaded.last().first().toBool(), true);
    QCOMPARE(editor.editorPagePath(), fsPath(f->path(QStringLiteral("html.htm"))));
    const Article after = readArticle(editor);
    QVERIFY(after.read);
    QCOMPARE(after.html, QString());
    QVERIFY(!after.sourceMode);
}

int main(int argc, char** argv)
{
    // The usual way to run these is ctest, which sets both; these defaults let the program run alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Set before the application object exists, because its constructor chooses the platform
        // plugin. A value already in the environment is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Chromium, on which WebEngine is built, refuses to start as root with its sandbox on.
    // Ordinary users keep the sandbox, and a value set from outside is respected.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // WebEngine shares its GL context with the application's; it must be asked for first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Created after the application and destroyed before it, as Qt objects that use widgets
    // require.
    TestWebEditor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_web_editor.moc"
