// The built-in engine on its own: what it must never change, and what it must keep.

#include "service/engine.h"
#include "service/key_table.h"
#include "service/language_model.h"
#include "service/synonyms.h"

#include "net/rewrite_wire.h"
#include "support/temp_dir.h"
#include "text/originality.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace zendra;

namespace {

// The tests of this suite share one engine, loaded from the default files before the first of them
// runs and released after the last, so the load is paid for once. Tests that need their own files
// sit in the EngineLoad suite and build an engine themselves.
class Engine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        // release() hands ownership from the unique_ptr to the raw static pointer, so from here on
        // TearDownTestSuite has to delete the engine.
        s_engine = RewriteEngine::load(DefaultEngineFiles(), error).release();
        ASSERT_NE(s_engine, nullptr) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_engine;
        s_engine = nullptr;
    }

    // The reply without the link words that follow the body.
    static std::string body(const std::string& reply) { return reply.substr(0, reply.find(kMarkedWordStart)); }

    // The pointer is to const, so a test can call only const members through it and the order of
    // the tests should not matter. The replies depend on the arguments: the text, the seed, the
    // strength and the title choice.
    static const RewriteEngine* s_engine;
};

const RewriteEngine* Engine::s_engine = nullptr;

// Counts occurrences that do not overlap, because the search goes on behind the piece it has just
// found: "aa" is found twice in "aaaa". The piece must not be empty, since the position would then
// stand still and the loop would not end.
int countOf(std::string_view text, std::string_view piece)
{
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Sentences dense in words the synonym tables know, so that something always changes.
const std::string kPlain = "我们认为这个方法非常重要，但是很多用户经常选择简单的办法，因为他们希望迅速获得效果。";

} // namespace

// Each protected piece is built to tempt the engine: the quotation repeats the opening words of
// kPlain, and the address and the book title contain 非常 and 重要 as well. What keeps them must
// therefore be the marks or the address around them, not a lack of partners for the words.
TEST_F(Engine, LeavesProtectedTextAlone)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> kept;
    } cases[] = {
        {"numbers", "2024年3月，销量增长了12.5%，达到三千二百万台", {"2024年3月", "12.5%", "三千二百万台"}},
        {"latin text", "使用 WordPress 和 Nginx 搭建 SEO 站点", {"WordPress", "Nginx", "SEO"}},
        {"address", "访问https://example.com/非常/重要?a=1获得", {"https://example.com/非常/重要?a=1"}},
        {"quotation", "“我们认为这个方法非常重要”", {"“我们认为这个方法非常重要”"}},
        {"title of a work", "《非常重要的简单办法》", {"《非常重要的简单办法》"}},
        {"people, places, organisations",
         "李明在上海和杭州见到了王芳，随后去了清华大学",
         {"李明", "上海", "杭州", "王芳", "清华大学"}},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            // kPlain stands directly before and after the case, so the protected text has to hold
            // while the engine is at work on both sides of it, and its edges have to be found
            // without a line break to help.
            const std::optional<std::string> reply = s_engine->rewrite(kPlain + c.text + kPlain, seed);
            ASSERT_TRUE(reply) << c.name;
            for (const std::string& kept : c.kept) {
                // body() cuts off the link words first. Without that, a name lost from the text
                // but listed among the link words would still be found, and the check would pass.
                EXPECT_NE(body(*reply).find(kept), std::string::npos) << c.name << ": " << kept << "\n" << *reply;
            }
        }
    }
}

TEST_F(Engine, KeepsLineBreaksAndChangesWords)
{
    // Two kinds of break are mixed on purpose: a blank line in Windows form, then a single bare
    // \n. That makes three \n and two \r, which are the numbers expected below.
    const std::string text = kPlain + "\r\n\r\n" + kPlain + "\n" + kPlain;
    const std::optional<std::string> reply = s_engine->rewrite(text, 11);
    ASSERT_TRUE(reply);
    const std::string rewritten = body(*reply);
    EXPECT_NE(rewritten, text);
    // The first \r\n must also be the start of the doubled one, so nothing may come between the
    // two breaks and no extra \r\n may appear before them. If the breaks were lost, both searches
    // would give npos and still agree; the two counts that follow catch that.
    EXPECT_EQ(rewritten.find("\r\n\r\n"), rewritten.find("\r\n"));
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 3);
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\r'), 2);
    // Same seed, same text: same reply.
    EXPECT_EQ(s_engine->rewrite(text, 11), reply);
}

// Over many seeds, light makes less of the text new than normal, and normal less than strong; all
// three keep the line breaks and what is protected. Normal is what a request without a strength
// gets.
TEST_F(Engine, StrengthOrdersHowMuchChanges)
{
    // The last sentence's build lets strong rebuild it every time and normal most times.
    const std::string text = kPlain + "\n" + kPlain + "2026年3月，" + kPlain + "每个面团约10克。";
    // Adds up the originality percentages of twenty replies, one for each seed, so the result is a
    // sum of percentages, not a number of characters. A single seed may go against the order of
    // the strengths; the sums are what is compared. A reply for which no percentage can be given
    // adds 0.
    const auto changed = [&](Strength strength) {
        std::size_t characters = 0;
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
            const std::optional<std::string> reply = s_engine->rewrite(text, seed, {}, strength);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
            // lambda has to return one.
            EXPECT_TRUE(reply);
            const std::string rewritten = body(*reply);
            // The text has one line break, between the first two copies of kPlain, so exactly one
            // must come back at each strength.
            EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 1);
            EXPECT_NE(rewritten.find("2026年3月"), std::string::npos);
            characters += static_cast<std::size_t>(OriginalityPercent(text, rewritten).value_or(0));
        }
        return characters;
    };
    const std::size_t light = changed(Strength::Light);
    const std::size_t normal = changed(Strength::Normal);
    const std::size_t strong = changed(Strength::Strong);
    EXPECT_LT(light, normal);
    EXPECT_LT(normal, strong);
    // Leaving the strength out must mean Normal down to the same bytes. The seed is the same on
    // both sides, so any difference would come from the default.
    EXPECT_EQ(s_engine->rewrite(text, 5), s_engine->rewrite(text, 5, {}, Strength::Normal));
    EXPECT_EQ(ParseStrength("strong"), Strength::Strong);
    // Strength names are matched with their case, and an unknown one gives nullopt instead of
    // falling back to a default.
    EXPECT_EQ(ParseStrength("Strong"), std::nullopt);
}

// Swaps the tables once allowed that change the sense or the tone, whatever the seed.
TEST_F(Engine, TableMistakesStayOut)
{
    // Each case names a swap that must not happen, by the text it would leave behind. The last one
    // also asks for 以及与 to stay whole, so a change to either of the two joining words fails it.
    const struct {
        const char* text;
        const char* absent;
        const char* kept; // must stay as it is; empty: nothing in particular
    } cases[] = {
        {"这项政策发挥了重要作用。", "发扬", ""},     {"我的手机昨天没电了，只好借朋友的手机打电话。", "移动电话", ""},
        {"报名时间截至本月底。", "截止", ""},         {"除了周一，图书馆每天都开放。", "除去", ""},
        {"用数据线把手机连接到电脑。", "计算机", ""}, {"我们负责采购以及与供应商沟通的工作。", "及和", "以及与"},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            // Strong and twelve seeds give a bad partner many chances to be picked; one seed could
            // miss it by luck.
            const std::string reply = body(*s_engine->rewrite(c.text, seed, {}, Strength::Strong));
            EXPECT_EQ(reply.find(c.absent), std::string::npos) << c.text << " -> " << reply;
            // An empty kept is found at position 0, so cases that ask for nothing in particular
            // pass here without a branch of their own.
            EXPECT_NE(reply.find(c.kept), std::string::npos) << c.text << " -> " << reply;
        }
    }
}

// A word met again in an article does not always take the partner it took before.
TEST_F(Engine, AWordVariesThroughAnArticle)
{
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += "用户可以随时查看订单。\n";
    }
    bool varied = false;
    // One seed that shows variation is enough, and the loop stops there. The test does not ask
    // each seed to vary, as a run in which the eight lines come out alike is allowed.
    for (std::uint64_t seed = 1; seed <= 5 && !varied; ++seed) {
        const std::string reply = body(*s_engine->rewrite(text, seed, {}, Strength::Strong));
        // The lines are views into reply, so they are good only while reply lives, which is to the
        // end of this turn of the loop.
        const std::vector<std::string_view> lines = [&] {
            std::vector<std::string_view> out;
            std::string_view rest = reply;
            // Takes what stands before each \n and then drops it together with the break. Anything
            // after the last \n is not collected; the text ends in a break, so its eight sentences
            // give eight lines and link words behind the body are left out.
            for (std::size_t at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n')) {
                out.push_back(rest.substr(0, at));
                rest.remove_prefix(at + 1);
            }
            return out;
        }();
        ASSERT_EQ(lines.size(), 8u) << reply;
        // The eight sentences went in identical, so one line that differs from the first proves
        // that the same word or sentence was treated in two ways within one article.
        varied = std::any_of(lines.begin(), lines.end(), [&](std::string_view line) { return line != lines[0]; });
    }
    EXPECT_TRUE(varied);
}

TEST_F(Engine, TitleKeepsItsWordsInTheBody)
{
    // 选择, 办法 and 用户 each occur once in kPlain as well, which lets the test see whether title and
    // body still share them after the rewrite.
    const std::string title = "选择简单办法的用户";
    // Its nouns and verbs stay in the body and in the title; its adjective 简单 may change.
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const std::optional<std::string> again =
            s_engine->rewrite(title + std::string(kRequestTitleMarker) + kPlain + kPlain, seed);
        ASSERT_TRUE(again);
        // The request is title, request marker, body; the reply has the same shape with the reply
        // marker between the parts. What comes before this position is the title, what follows is
        // the body.
        const std::size_t at = again->find(kReplyTitleMarker);
        ASSERT_NE(at, std::string::npos);
        for (const char* word : {"选择", "办法", "用户"}) {
            // The body holds kPlain twice and each of these words once per copy, so a count of 2
            // means that neither occurrence was swapped. The search starts at the marker, so the
            // title's own copy is not counted.
            EXPECT_GE(countOf(body(again->substr(at)), word), 2) << word << "\n" << *again;
            EXPECT_NE(again->substr(0, at).find(word), std::string::npos) << word;
        }
    }
}

TEST_F(Engine, TitlesAreRewrittenKeepingWhatTheyAreFoundBy)
{
    // \uE000 and \uE001 stand where the client masked a keyword or protected word.
    const struct {
        std::string title;
        // Pieces that must occur in the new title as often as in the old one. Besides the masks
        // these are amounts, dates and names, such as 一款, 5个, 2024年 and 李明.
        std::vector<std::string> kept;
    } cases[] = {
        {"如何选择一款适合自己的\uE000", {"\uE000", "一款"}},
        {"冬季如何保养汽车电池的5个\uE001", {"5个", "\uE001", "冬季"}},
        {"2024年为什么很多人喜欢在网上买\uE000", {"2024年", "\uE000"}},
        {"为什么李明说\uE000的效果非常重要", {"李明", "\uE000"}},
    };
    for (const auto& c : cases) {
        const std::string request = c.title + std::string(kRequestTitleMarker) + kPlain;
        const std::optional<std::string> reply = s_engine->rewrite(request, 7);
        ASSERT_TRUE(reply);
        // Compares the title alone, up to the reply marker; the body changes as well and would
        // hide a title that stayed as it was.
        const std::string title = reply->substr(0, reply->find(kReplyTitleMarker));
        EXPECT_NE(title, c.title);
        EXPECT_EQ(s_engine->rewrite(request, 7), reply) << "the same seed, the same title";
        for (const std::string& kept : c.kept) {
            // Counts are compared instead of just looking for the piece, because a title that is
            // rebuilt could also repeat a mask. A mask that stood once must stand once, or the
            // client would put its keyword back twice or not at all.
            EXPECT_EQ(countOf(title, kept), countOf(c.title, kept)) << kept << " in " << title;
        }
        // Asked to keep it, the title comes back byte for byte, and the body is the same rewrite.
        const std::optional<std::string> keeping =
            s_engine->rewrite(request, 7, {}, Strength::Normal, TitleChoice::Keep);
        ASSERT_TRUE(keeping);
        EXPECT_EQ(keeping->substr(0, keeping->find(kReplyTitleMarker)), c.title);
        // The comparison runs from the marker to the very end, link words included. Keeping the
        // title must therefore not shift any choice that the seed makes for the body.
        EXPECT_EQ(keeping->substr(keeping->find(kReplyTitleMarker)), reply->substr(reply->find(kReplyTitleMarker)));
    }
}

TEST_F(Engine, StopsWhenTheCallerGivesUp)
{
    // The third argument is asked whether to stop, and this one says yes from the start. The
    // result is then an empty optional, which is not the same as an empty reply: an empty request
    // is answered with a reply that is present and has no text.
    EXPECT_FALSE(s_engine->rewrite(kPlain, 1, [] { return true; }));
}

TEST_F(Engine, LinkWordsAreNounsOfTheBody)
{
    const std::string text = "手机壳的材质决定了手机的手感。硅胶手机壳柔软，塑料手机壳轻薄，皮革手机壳显得高档。"
                             "选购手机壳时，要看手机型号。";
    // Three is an upper limit, not a promise; a text with fewer fitting nouns may give fewer.
    const std::vector<std::string> words = s_engine->keywords(text, 3);
    ASSERT_FALSE(words.empty());
    EXPECT_LE(words.size(), 3u);
    for (const std::string& word : words) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
        for (const std::string& other : words) {
            // rfind with position 0 looks at the start only, so this asks that no link word begins
            // another. 手机 and 手机壳 are both in the text, for example, but must not both be
            // returned. The first half of the condition lets a word off against itself.
            EXPECT_TRUE(word == other || other.rfind(word, 0) != 0) << word << " begins " << other;
        }
    }
}

TEST_F(Engine, EmptyAndMarkerOnlyRequests)
{
    // Replies are compared whole, so nothing may be added either: a request without a body to
    // speak of must come back without link words. The request marker still has to be exchanged for
    // the reply marker, even when there is nothing on one or both sides of it.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"", ""},
        {"\r\n\r\n", "\r\n\r\n"},
        {std::string(kRequestTitleMarker), std::string(kReplyTitleMarker)},
        {"标题" + std::string(kRequestTitleMarker), "标题" + std::string(kReplyTitleMarker)},
        {"12345 abc", "12345 abc"},
    };
    for (const auto& c : cases) {
        // An optional is compared with a plain string here, so a missing reply fails even where
        // the expected text is empty.
        EXPECT_EQ(s_engine->rewrite(c.request, 1), c.reply) << c.request;
    }
}

namespace {

using test_support::TempDir;
using test_support::writeBytes;

// The dictionary and model files in their smallest complete form: a handful of words, an HMM model
// with one character per emission line, one synonym pair of our own.
const std::vector<std::pair<std::string, std::string>> kSmallData = {
    {"dict/jieba.dict.utf8", "我们 1000 r\n方法 600 n\n非常 900 d\n十分 700 d\n重要 500 a\n"},
    {"dict/hmm_model.utf8", "#start\n-0.26 -3.14e+100 -3.14e+100 -1.46\n#trans\n"
                            "-3.14e+100 -0.51 -0.91 -3.14e+100\n-0.59 -3.14e+100 -3.14e+100 -0.81\n"
                            "-3.14e+100 -0.33 -1.26 -3.14e+100\n-0.72 -3.14e+100 -3.14e+100 -0.67\n"
                            "#B\n我:-1.0,方:-2.0\n#E\n们:-1.0\n#M\n法:-1.0\n#S\n的:-1.0\n"},
    {"dict/user.dict.utf8", "云服务 n\n"},
    {"dict/idf.utf8", "方法 5.0\n重要 4.0\n"},
    {"dict/stop_words.utf8", "的\n"},
    {"synonyms/pangu.synonym.txt", "认为,以为\n"},
    {"synonyms/synonyms.txt", "非常>十分\n"},
};

// Writes kSmallData into a temporary folder and points an EngineFiles at it. A test then
// overwrites, removes or adds single files through path() before it calls load, so each case
// starts from a complete set and differs in one thing.
struct SmallData {
    // The folder's name can be chosen because the path itself can be what load has to refuse.
    explicit SmallData(const std::string& folder = "data")
    {
        root = dir.path() / folder;
        for (const auto& [name, content] : kSmallData) {
            std::filesystem::create_directories((root / name).parent_path());
            writeBytes(root / name, content);
        }
        // The last three paths stay empty, and load is expected to give an engine all the same.
        // Tests that need a terms file, a language model or a lexicon set those fields themselves.
        files = {root / "dict", root / "synonyms/pangu.synonym.txt", root / "synonyms/synonyms.txt", {}, {}, {}};
    }
    std::filesystem::path path(const std::string& name) const { return root / name; }

    TempDir dir;
    std::filesystem::path root;
    EngineFiles files;
};

} // namespace

// Each variant replaces one file of a fresh set, and the engine built from it must behave the same
// as with the plain files. This is the other side of RefusesABrokenFileNamingIt: the checks made
// before cppjieba opens a file must not turn away forms that it reads well.
TEST(EngineLoad, ReadsTheFilesCppjiebaReads)
{
    // Line forms cppjieba takes as they are: Windows line ends, a space after the tag, no final
    // line break, blank and indented lines in the model.
    const std::pair<std::string, std::string> variants[] = {
        {"", ""},
        {"dict/jieba.dict.utf8", "我们 1000 r\r\n方法 600 n\r\n非常 900 d\r\n十分 700 d\r\n重要 500 a\r\n"},
        {"dict/jieba.dict.utf8", "我们 1000 r \n方法 600 n\n非常 900 d\n十分 700 d\n重要 500 a"},
        {"dict/hmm_model.utf8", "\n  -0.26 -3.14e+100 -3.14e+100 -1.46  \n\n-3.14e+100 -0.51 -0.91 -3.14e+100\n"
                                "-0.59 -3.14e+100 -3.14e+100 -0.81\n-3.14e+100 -0.33 -1.26 -3.14e+100\n"
                                "-0.72 -3.14e+100 -3.14e+100 -0.67\n# emission\n我:-1.0\n们:-1.0\n法:-1.0\n的:-1.0"},
    };
    for (const auto& [name, content] : variants) {
        SmallData data;
        // The first variant has no name and leaves the files as they are, which shows that the
        // small set works before any of its files is changed.
        if (!name.empty()) {
            writeBytes(data.path(name), content);
        }
        std::string error;
        const std::unique_ptr<RewriteEngine> engine = RewriteEngine::load(data.files, error);
        ASSERT_NE(engine, nullptr) << name << ": " << error;
        // The pair that counts is 非常>十分 of the own table. The pangu file holds a line too, but it
        // adds nothing here; its words 认为 and 以为 are not in the small dictionary.
        EXPECT_EQ(engine->synonymCount(), 1u) << name;
        const std::string reply = engine->rewrite("方法非常重要", 1).value_or("");
        // The expected text shows that all parts were read: the dictionary cuts out 非常, the
        // synonym table gives 十分, and 方法 and 重要, which have no partner, stay.
        EXPECT_EQ(reply.substr(0, reply.find(kMarkedWordStart)), "方法十分重要") << name;
    }
}

// A term of the terms file is one word that never changes, though its parts have partners; a
// terms file that cannot be read stops the load, named.
TEST(EngineLoad, TermsAreNeverSplitOrChanged)
{
    SmallData data;
    // The file has a comment line, Windows line ends and a blank line, none of which may become a
    // term or part of one. 非常重要 is not a word of the small dictionary, so without the terms file
    // it would be cut and 非常 would turn into 十分, as in the test above.
    writeBytes(data.path("synonyms/terms.txt"), "# 行业词\r\n非常重要\r\n\r\n");
    data.files.terms = data.path("synonyms/terms.txt");
    std::string error;
    const std::unique_ptr<RewriteEngine> engine = RewriteEngine::load(data.files, error);
    ASSERT_NE(engine, nullptr) << error;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const std::string reply = engine->rewrite("方法非常重要", seed).value_or("");
        EXPECT_EQ(reply.substr(0, reply.find(kMarkedWordStart)), "方法非常重要") << seed;
    }

    data.files.terms = data.path("synonyms/none.txt");
    // A terms path that is left empty is accepted, but one that is set has to be readable. The
    // load must fail here instead of going on without the terms, which would let protected words
    // change unnoticed.
    EXPECT_EQ(RewriteEngine::load(data.files, error), nullptr);
    EXPECT_NE(error.find("none.txt"), std::string::npos) << error;
}

// The model cases follow from its form: apart from blank and # lines it has one line of four start
// values, four lines of transitions and four emission lines. The cases leave lines out, shorten
// one, or spoil a single emission item while the rest stays readable. In the broken UTF-8 case the
// item holds two bytes of a character that takes three.
TEST(EngineLoad, RefusesABrokenFileNamingIt)
{
    // Each would end the process inside cppjieba, or leave the engine without its data.
    const struct {
        const char* what;
        std::string file;
        std::optional<std::string> content; // nothing: the file is removed
    } cases[] = {
        {"missing dictionary", "dict/jieba.dict.utf8", std::nullopt},
        {"empty dictionary", "dict/jieba.dict.utf8", ""},
        {"dictionary with a blank line", "dict/jieba.dict.utf8", "我们 1000 r\n\n方法 600 n\n"},
        {"dictionary cut in a line", "dict/jieba.dict.utf8", "我们 1000 r\n方法 60"},
        {"dictionary with two spaces", "dict/jieba.dict.utf8", "我们  1000 r\n"},
        {"missing model", "dict/hmm_model.utf8", std::nullopt},
        {"model without its emission lines", "dict/hmm_model.utf8",
         "-0.26 -3.14e+100 -3.14e+100 -1.46\n-3.14e+100 -0.51 -0.91 -3.14e+100\n"
         "-0.59 -3.14e+100 -3.14e+100 -0.81\n-3.14e+100 -0.33 -1.26 -3.14e+100\n"
         "-0.72 -3.14e+100 -3.14e+100 -0.67\n我:-1.0\n"},
        {"model with three start values", "dict/hmm_model.utf8", "-0.26 -3.14e+100 -1.46\n"},
        {"emission item without a colon", "dict/hmm_model.utf8",
         "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n我:-1.0\n们-1.0\n法:-1.0\n的:-1.0\n"},
        {"emission item of two characters", "dict/hmm_model.utf8",
         "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n我:-1.0\n我们:-1.0\n法:-1.0\n的:-1.0\n"},
        {"emission item of broken UTF-8", "dict/hmm_model.utf8",
         "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n我:-1.0\n\xE6\x88:-1.0\n法:-1.0\n的:-1.0\n"},
        {"missing user dictionary", "dict/user.dict.utf8", std::nullopt},
        {"empty idf table", "dict/idf.utf8", ""},
        {"empty stop words", "dict/stop_words.utf8", ""},
        {"missing pangu pairs", "synonyms/pangu.synonym.txt", std::nullopt},
        {"missing synonym table", "synonyms/synonyms.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SmallData data;
        // Removing the file first serves both kinds of case: without content it stays missing,
        // with content it is written anew.
        std::filesystem::remove(data.path(c.file));
        if (c.content) {
            writeBytes(data.path(c.file), *c.content);
        }
        std::string error;
        EXPECT_EQ(RewriteEngine::load(data.files, error), nullptr) << c.what;
        // The whole path is looked for, not just the file's name, so that whoever reads the
        // message knows which copy is meant.
        EXPECT_NE(error.find(data.path(c.file).string()), std::string::npos) << c.what << ": " << error;
    }

    // A folder where a file should be is no file.
    SmallData data;
    std::filesystem::remove(data.path("dict/idf.utf8"));
    // The path now exists but cannot be read as a file, so a check that asks only whether
    // something is there would let it through.
    std::filesystem::create_directory(data.path("dict/idf.utf8"));
    std::string error;
    EXPECT_EQ(RewriteEngine::load(data.files, error), nullptr);
    EXPECT_NE(error.find(data.path("dict/idf.utf8").string()), std::string::npos) << error;

    // cppjieba cuts the user dictionary's path at ';' and would open the pieces.
    SmallData listLike("a;b");
    // The files in this folder are complete; the ';' in the path is the one thing wrong, so the
    // refusal has to come from looking at the path. The error string is used again from the load
    // above, but its old message names another folder and cannot satisfy the next check.
    EXPECT_EQ(RewriteEngine::load(listLike.files, error), nullptr);
    EXPECT_NE(error.find(listLike.path("dict/user.dict.utf8").string()), std::string::npos) << error;
}

// Many cases come in pairs. Some show a change and its reverse, such as 约10克 to 10克左右 and 30%左右 to
// 约30%. Others set a change beside a close neighbour where it would be wrong: 了 goes before the
// amount 65% but stays before 第一批候鸟. When a rule is widened, the neighbour is the case to watch.
TEST_F(Engine, SentenceLevelChangesKeepTheSense)
{
    // Strong rebuilds every sentence whose build allows it; what must hold whatever the words.
    const struct {
        const char* name;
        std::string text;
        // The pieces are short because other words of the sentence may be swapped at the same
        // time. In the first case the source has 天气 before 本周末; asking for 本周末, then ，这是, then 天气
        // proves that the reason clause moved behind the result.
        std::vector<std::string> inOrder; // pieces expected in this order in the reply
        std::string absent;               // a piece the reply must not hold
    } cases[] = {
        {"reason clause moved behind",
         "由于天气寒冷，本周末的足球比赛推迟举行。",
         {"本周末", "，这是", "天气", "。"},
         ""},
        {"a result that leans on the reason stays", "由于天气寒冷，这场比赛也推迟了。", {"天气", "比赛"}, "这是"},
        {"list items trade places", "店里出售空调、冰箱和洗衣机。", {"冰箱、空调"}, "空调、冰箱"},
        {"clauses joined by 、 are no list", "过去由于摊位摆放杂乱、油烟较大，投诉不少。", {"杂乱、油烟"}, ""},
        {"an order word keeps the list", "空调和冰箱分别降价三百元。", {"空调", "冰箱", "三百元"}, ""},
        {"a bound first item keeps the pair", "红色的苹果和香蕉。", {"苹果", "香蕉"}, ""},
        {"a word after binds the last item (cut 老字号|招牌, 招牌 tagged a verb)",
         "青石板路面、骑楼和老字号招牌都得到了修缮。",
         {"骑楼", "老字号招牌"},
         ""},
        {"a word after binds the last item (cut 薄荷|绿)", "提供奶白色、雾灰色和薄荷绿三种配色。", {"薄荷绿"}, ""},
        {"long sentence split at its connective",
         "新馆的阅览区宽敞明亮，座位数量比旧馆多出一倍，同时每层都设有安静的自习空间和讨论室。",
         {"一倍。同时，", "讨论室。"},
         "一倍，同时"},
        {"a short sentence is not split", "价格不高，同时很耐用。", {"同时"}, "。同时"},
        {"time word to the front", "图书馆近日迎来了第一批读者。", {"，图书馆", "读者"}, ""},
        {"time word behind the subject", "近日，教育局发布了寒假安排。", {"教育局", "发布", "安排"}, "，教育局"},
        {"an amount given with 左右", "面团分成小块，每块约10克。", {"10克左右"}, "约10克"},
        {"an amount given with 约", "信号强度只剩下30%左右。", {"约30%"}, "30%左右"},
        {"an amount that binds to a noun stays", "每天约150台车辆。", {"约150台"}, "左右"},
        {"a measure word the segmenter mistags stays with its number",
         "已有约3600只候鸟在这里落脚。",
         {"约3600只"},
         "左右"},
        {"a condition marked with 的话", "如果路由器打不开，可以查看底部的标签。", {"打不开的话，"}, "如果"},
        {"a condition that goes on past its comma keeps 如果",
         "如果你追求的是舒适和省心，而不是极致音质，这款耳机值得一试。",
         {"如你追求", "，而不是"},
         "的话"},
        {"the noun after a guessed name is part of it", "行途户外推出的这款双肩包很轻。", {"行途户外"}, ""},
        {"a condition marked with 如果", "路由器打不开的话，可以查看底部的标签。", {"路由器打不开，"}, "的话"},
        {"了 before an amount goes", "去年的观测数量增长了65%。", {"增长65%"}, "了65%"},
        {"了 before a thing stays", "公园迎来了第一批候鸟。", {"迎来了"}, ""},
        {"之后 becomes 后", "备份完成之后，再删除原文件。", {"完成后，"}, "之后"},
        {"前 becomes 之前", "请在开馆前，提前预约座位。", {"开馆", "前，"}, "开馆前，"},
        {"前 inside a phrase stays", "开馆后的前两周人很多。", {"的前两周"}, ""},
        {"a when-clause with 的时候", "使用时，请注意安全。", {"的时候，"}, "用时"},
        {"a time word inside a describing phrase stays",
         "禾田电器今年推出的这款电饭煲定价399元。",
         {"禾田电器今年"},
         ""},
        {"a subject with a verb keeps its time word", "位于城南的公园近日迎来了候鸟。", {"位于城南", "公园"}, "，位于"},
        {"a report framed with 据", "馆长王女士介绍，新馆共有三层。", {"据馆长王女士介绍，", "三层"}, ""},
        {"a speaker inside a 的 phrase", "住在河西的李先生说，这里的早市很热闹。", {"据住在河西的李先生说，"}, ""},
        {"据 taken off", "据馆长介绍，新馆共有三层。", {"馆长介绍，"}, "据"},
        {"a view framed with 在…看来", "专家认为这种做法并不可取。", {"在专家看来，", "不可取"}, "认为"},
        {"在…看来 back to 认为", "在专家看来，这种做法并不可取。", {"专家认为，"}, "看来"},
        {"据 alone stays", "据了解，新馆共有三层。", {"据了解，"}, ""},
        {"an adverb before the saying verb keeps the frame", "他也表示，活动将持续到月底。", {"他也表示，"}, "据"},
        {"the speaker himself is not framed with 据", "我表示，活动将持续到月底。", {"我表示"}, "据"},
        {"表示 with an object is no report", "他表示感谢。", {"他表示感谢。"}, ""},
        {"a definition turned round", "减少浪费最简单的办法是按需购买。", {"按需购买是减少浪费最简单的", "。"}, ""},
        {"and back", "按需购买是减少浪费最简单的办法。", {"减少浪费最简单的", "是按需购买。"}, ""},
        // The segmenter reads 长是 as one word: the copula is not found, the sentence stays.
        {"a copula the segmenter hides", "续航长是这款耳机最大的优点。", {"续航长是"}, ""},
        {"a person's calling never turns round", "他是老师。", {"他是老师。"}, ""},
        {"a pronoun never turns round", "这是最好的办法。", {"这是最好的办法。"}, ""},
        {"an adverb before 是 keeps the order", "按需购买就是减少浪费最好的办法。", {"按需购买就是"}, ""},
        {"当…的时候 loses its frame", "当天气变冷的时候，要多穿衣服。", {"天气变冷", "，"}, "当"},
        {"在…的情况下 becomes a when-clause", "在电量不足的情况下，台灯会自动调暗。", {"电量不足", "，"}, "情况下"},
        {"如果 before something going wrong becomes 一旦", "如果出现故障，请联系客服。", {"一旦出现故障，"}, "如果"},
        {"a mild denial said another way", "噪音不会太大。", {"不算大。"}, "不会"},
        {"不算 becomes 不太", "价格不算高，做工也不错。", {"不太高，"}, "不算"},
        {"a denial followed by more words stays", "他不会太晚回来。", {"不会太晚回来"}, ""},
        {"an amount given with 是", "西红柿的价格为每公斤42元。", {"价格是每公斤42元。"}, "为"},
        {"and with 为", "每年的费用是200元。", {"费用为200元。"}, "是"},
        {"为 meaning \"for\" before an amount stays", "学校为2000名学生提供午餐。", {"学校为2000名学生"}, "是"},
        {"a founding year before the verb", "公司成立于2010年，总部在南京。", {"公司于2010年成立，"}, "成立于"},
        {"and behind it", "诊所于2015年成立。", {"诊所成立于2015年。"}, ""},
        {"a founding year that goes on stays", "公司成立于2010年的春天。", {"成立于2010年的"}, ""},
        {"a head count before what is counted", "诊所现有执业医师8名，其中主治医师3名。", {"现有8名执业医师，"}, ""},
        {"a head count after a 的 phrase", "拥有持证上岗的维修师傅40多名。", {"拥有40多名持证上岗的"}, ""},
        {"a count of people received", "全省共接待游客3200多万人次。", {"接待3200多万人次游客"}, ""},
        {"an amount that is no head count stays", "新增面粉300克。", {"面粉300克"}, ""},
        {"a count that goes on stays", "新增停车位1500个以上。", {"停车位1500个以上"}, ""},
        {"达到 before an amount", "处理满意率达到97%。", {"满意率达97%"}, "达到"},
        {"达到 before a thing stays", "效果达到了预期。", {"达到了预期"}, ""},
        // The dictionary tags 可以 a connective; before a preposition it is still a modal.
        {"可以 before a preposition may change", "也可以从官方网站下载安装包。", {"从官方网站"}, "可以"},
        {"a preposition phrase before the subject",
         "我们根据用户的反馈调整了设计。",
         {"根据", "，我们", "设计"},
         "我们根据"},
        {"and behind a subject that acts", "根据用户的反馈，我们调整了设计。", {"我们根据", "设计"}, "，我们"},
        {"a setting before the subject", "我们在日常使用的情况下进行了测试。", {"情况下，我们"}, ""},
        {"adverbs stay with the subject", "客服人员会根据您的地址安排师傅上门。", {"地址，客服人员会"}, ""},
        {"a figure's source at the opening stays", "根据统计数据，西红柿的价格上涨了。", {"，西红柿"}, "价格根据"},
        {"a noun that may open a compound keeps the setting",
         "在人多的车厢里，通话降噪功能可以压低嘈杂声。",
         {"，通话降噪"},
         "通话在"},
        {"a plan keeps its time inside it", "管理处计划在明年春天前修建木栈道。", {"管理处计划在"}, "前，管理处"},
        {"a verb cut as a noun is no subject", "预计蔬菜价格在下旬会有所回升。", {"蔬菜价格在下旬"}, "下旬，"},
        {"behind a condition the phrase stays",
         "如果客户不满意，我们会在24小时之内安排人员返工。",
         {"我们会在24小时"},
         "内，"},
        {"从 stays where it is", "记者从杭州市地铁集团了解到，新线路将开通。", {"记者从"}, "，记者"},
        {"对 X 进行 and a verb become the verb and X", "工作人员会对设备进行检查。", {"会", "检查"}, "进行"},
        {"with 了", "我们对这些数据进行了分析。", {"分析了这些数据"}, "进行"},
        {"with a word of manner cut as one", "使用清洗剂对蒸发器进行深度清洁。", {"深度清洁蒸发器"}, "进行"},
        {"进行 with no object to rebuild stays", "可以从几个方面进行判断。", {"进行判断"}, ""},
        {"a pronoun object stays", "公司对此进行了回应。", {"进行了回应"}, ""},
        {"a verb that takes no object stays", "大家对方案进行投票。", {"进行投票"}, ""},
    };
    for (const auto& c : cases) {
        // One seed is used for each case, so the expectations depend on how the engine draws its
        // choices. A change to the order or number of draws can turn a case red though the rule it
        // is about still works.
        const std::string reply = body(*s_engine->rewrite(c.text, 3, {}, Strength::Strong));
        std::size_t at = 0;
        for (const std::string& piece : c.inOrder) {
            // The search begins behind the piece found before, which is what makes the order
            // count; the same pieces in another order would fail.
            const std::size_t found = reply.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << piece << " in " << reply;
            // After a missing piece the position stays where it was, so the remaining pieces are
            // still looked for and each failure is reported by itself.
            at = found == std::string::npos ? at : found + piece.size();
        }
        // Unlike an expected piece, an empty absent needs this guard: an empty string is found at
        // position 0, and the check would fail for each case that forbids nothing.
        if (!c.absent.empty()) {
            EXPECT_EQ(reply.find(c.absent), std::string::npos) << c.name << ": " << reply;
        }
    }
}

// Two engines get the same two synonym lines and the same seeds; one has the language model and
// lexicon, the other does not. What differs between their counts is therefore the work of the
// model.
TEST(EngineLoad, TheModelWeighsEachChangeInItsPlace)
{
    // Under the model 提升 fits after 产品质量不断 far better than 提起, and neither partner of
    // 参加 reads well before 比赛.
    TempDir dir;
    writeBytes(dir.path() / "own.txt", "v:提高>提起,提升\nv:参加>参与,加入\n");
    // An empty pangu file is accepted, unlike a missing one, and leaves own.txt as the only source
    // of partners. Partners from the default tables would blur the counts.
    writeBytes(dir.path() / "pangu.txt", "");
    EngineFiles files = DefaultEngineFiles();
    files.ownSynonyms = dir.path() / "own.txt";
    files.panguSynonyms = dir.path() / "pangu.txt";
    std::string error;
    const auto checked = RewriteEngine::load(files, error);
    ASSERT_NE(checked, nullptr) << error;
    // An empty path means that the engine runs without the model. Both paths are cleared together,
    // after the checked engine has been built from them.
    files.languageModel.clear();
    files.lexicon.clear();
    const auto unchecked = RewriteEngine::load(files, error);
    ASSERT_NE(unchecked, nullptr) << error;

    std::map<std::string, int> withModel;
    std::map<std::string, int> withoutModel;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        for (const char* sentence : {"产品质量不断提高。", "学生参加比赛。"}) {
            const std::string a = *checked->rewrite(sentence, seed);
            const std::string b = *unchecked->rewrite(sentence, seed);
            for (const char* word : {"提起", "提升", "参加", "参与", "加入"}) {
                withModel[word] += countOf(a, word);
                withoutModel[word] += countOf(b, word);
            }
        }
    }
    EXPECT_GT(withModel["提升"], 20); // a word may stay, so the text keeps some of its voice
    EXPECT_EQ(withModel["提起"], 0);
    // 参加 stands once in its sentence and there are thirty seeds, so 30 means that it was kept each
    // time: when no partner reads well, the word stays instead of taking the least bad one.
    EXPECT_EQ(withModel["参加"], 30);
    // The counterpart: without the model at least one of the thirty replies must swap 参加. This
    // proves that the partners were on offer and that the model is what held them back.
    EXPECT_LT(withoutModel["参加"], 30);
}

TEST(EngineLoad, APartnerStandsAtMostTwiceInASentence)
{
    // Every 能 may become 能够; a third 能够 in one sentence reads as a stammer.
    TempDir dir;
    writeBytes(dir.path() / "own.txt", "能>能够\n");
    writeBytes(dir.path() / "pangu.txt", "");
    EngineFiles files = DefaultEngineFiles();
    files.ownSynonyms = dir.path() / "own.txt";
    files.panguSynonyms = dir.path() / "pangu.txt";
    std::string error;
    const auto engine = RewriteEngine::load(files, error);
    ASSERT_NE(engine, nullptr) << error;
    int changed = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        // The first sentence starts with no 能够 and can gain two. The second already has two, so
        // its remaining 能 must stay: what the writer put there counts towards the limit as well.
        for (const char* sentence : {"他能跑，能跳，也能游泳。", "他能够跑，能够跳，也能游泳。"}) {
            const std::string reply = *engine->rewrite(sentence, seed, {}, Strength::Strong);
            EXPECT_LE(countOf(reply, "能够"), 2) << reply;
            // Counts what was gained, not what is there. A reply to the first sentence that holds
            // two 能够 adds 2, while the second sentence adds 0 as long as its own two stand.
            changed += countOf(reply, "能够") - countOf(sentence, "能够");
        }
        // Sentences apart may each hold two.
        const std::string two = *engine->rewrite("他能跑，能跳。她能唱，能画。", seed, {}, Strength::Strong);
        changed += countOf(two, "能够");
    }
    // Without this an engine that swaps nothing would pass, since it keeps the limit without
    // effort.
    EXPECT_GT(changed, 0);
}

TEST(EngineLoad, PartOfSpeechLimitsALine)
{
    TempDir dir;
    // The three lines show the forms of the table: a comma joins words that may replace each
    // other, > works from left to right only, and a tag in front limits the line to that part of
    // speech.
    writeBytes(dir.path() / "own.txt", "v:提高,提升\n非常>十分\nn:价格>价钱\n");
    SynonymTable table;
    std::string error;
    ASSERT_TRUE(table.loadOwn(dir.path() / "own.txt", error)) << error;
    const struct {
        const char* word;
        const char* partner;
        const char* tag; // of the word in the sentence
        // The tag on the line is matched as the beginning of the word's tag: v takes both v and vn
        // but not n. A line without a tag, such as 非常>十分, fits whatever the word is tagged as.
        bool fits;
    } cases[] = {
        {"提高", "提升", "v", true}, {"提高", "提升", "vn", true}, {"提高", "提升", "n", false},
        {"提升", "提高", "v", true}, {"非常", "十分", "d", true},  {"非常", "十分", "a", true},
        {"价格", "价钱", "n", true}, {"价格", "价钱", "v", false},
    };
    for (const auto& c : cases) {
        // A word without partners gives a null pointer, not an empty list, so callers have to test
        // it before use; 价钱 below is such a word.
        const std::vector<Synonym>* partners = table.candidates(c.word);
        ASSERT_NE(partners, nullptr) << c.word;
        ASSERT_EQ(partners->front().word, c.partner);
        EXPECT_EQ(FitsTag(partners->front(), c.tag), c.fits) << c.word << " as " << c.tag;
    }
    EXPECT_EQ(table.candidates("价钱"), nullptr); // one way
    // The second file does not exist, and the words of the first must still come back. They come
    // without the tag in front, so 提高 is in the set and v:提高 is not.
    const auto words = table.words(dir.path() / "own.txt", dir.path() / "missing.txt");
    EXPECT_EQ(words.count("提高"), 1u);
    EXPECT_EQ(words.count("v:提高"), 0u);
}

TEST(EngineLoad, RefusesABrokenLanguageModelNamingIt)
{
    // sunpinyin reads its files unchecked: a cut-short copy would be read past its end.
    const std::filesystem::path real = DefaultEngineFiles().languageModel;
    // Takes the first 4096 bytes of the real model, so the copy begins just as a good file does.
    // Looking at the beginning alone cannot tell the two apart; the length has to be checked
    // against what the file claims to hold.
    std::string head(4096, '\0');
    std::ifstream(real, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    const struct {
        const char* what;
        // Says which of the two files is the bad one. The other is the real file, so the error can
        // be expected to name the bad one and nothing else can be the cause.
        bool lexicon;
        std::optional<std::string> content;
    } cases[] = {
        {"missing model", false, std::nullopt},
        {"cut-short model", false, head},
        {"empty model", false, ""},
        {"missing lexicon", true, std::nullopt},
        {"a text as lexicon", true, "这不是词库\n"},
    };
    for (const auto& c : cases) {
        SmallData data;
        std::filesystem::create_directories(data.path("lm"));
        data.files.languageModel = c.lexicon ? DefaultEngineFiles().languageModel : data.path("lm/lm_sc.t3g");
        data.files.lexicon = c.lexicon ? data.path("lm/pydict_sc.bin") : DefaultEngineFiles().lexicon;
        const std::filesystem::path broken = c.lexicon ? data.files.lexicon : data.files.languageModel;
        // Without content nothing is written, and the path points to a file that is not there.
        if (c.content) {
            writeBytes(broken, *c.content);
        }
        std::string error;
        EXPECT_EQ(RewriteEngine::load(data.files, error), nullptr) << c.what;
        EXPECT_NE(error.find(broken.string()), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(Engine, AWordWhoseCutIsInDoubtStays)
{
    // 多种 after 600 is 600多 + 种: changing it would change the number.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const std::string reply = body(*s_engine->rewrite("另外还订阅了600多种报刊。", seed, {}, Strength::Strong));
        // The number, 多 and 种 are looked for as one piece, so a swap of 多种 fails the test even if
        // 600 itself is untouched.
        EXPECT_NE(reply.find("600多种"), std::string::npos) << reply;
    }
    // The segmenter reads 这一项|目的 here; 目的 is not a word of the sentence, 项目 is.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const std::string reply =
            body(*s_engine->rewrite("他们以287分的成绩夺得这一项目的冠军。", seed, {}, Strength::Strong));
        // 目的 lies inside the piece, so replacing it would tear 项目 apart and the piece would no
        // longer be found.
        EXPECT_NE(reply.find("项目的冠军"), std::string::npos) << reply;
    }
}

// Ten thousand inserts into a table made without a size force it to grow along the way. The
// lookups come after the last insert, so a key lost or moved wrongly by any growth step shows up.
TEST(KeyTable, KeepsEveryKeyThroughGrowth)
{
    KeyTable<unsigned> table;
    for (unsigned i = 0; i < 10000; ++i) {
        table.insert(WordKey("词" + std::to_string(i)), i);
    }
    table.insert(WordKey("词7"), 99); // the first value stays, as the lexicon's first id does
    table.insert(0, 5);               // the key a free slot holds is a key like any other
    // Ten thousand words and the key 0 make 10001; the second insert of 词7 adds no entry. The sum
    // also relies on WordKey giving these words different keys, none of them 0.
    EXPECT_EQ(table.size(), 10001u);
    for (unsigned i = 0; i < 10000; ++i) {
        const unsigned* found = table.find(WordKey("词" + std::to_string(i)));
        ASSERT_NE(found, nullptr) << i;
        // For i = 7 this is also the check that the later value 99 did not replace the first one.
        EXPECT_EQ(*found, i);
    }
    ASSERT_NE(table.find(0), nullptr);
    EXPECT_EQ(*table.find(0), 5u);
    // The inserted words end at 词9999, so this is the first one that is absent. The search for it
    // has to end at a free slot instead of returning a neighbour's value.
    EXPECT_EQ(table.find(WordKey("词10000")), nullptr);
    // A table that has had no insert must answer a lookup too, with null.
    EXPECT_EQ(KeyTable<double>().find(WordKey("空")), nullptr);
}
