// The two report pages opened in a real headless browser from file://, on data files written in
// the record notation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "browser/Chromium.h"
#include "kit/Appcheck.h"
#include "kit/Deb.h"
#include "kit/HostPackages.h"
#include "kit/LocalRepo.h"
#include "kit/TempDir.h"
#include "kit/Tool.h"
#include "shared/Install.h"
#include "shared/Notation.h"
#include "shared/Value.h"

namespace fs = std::filesystem;
using shared::Value;

namespace {

/// A record of the data file: a value record, or a text record written between double quotes.
struct Record {
    // Key of the record in the data file; it is written as the left side of a `name = value` line.
    std::string name;
    // For a text record this must hold a string, because write_report reads it with
    // get<std::string>().
    Value value;
    // When true, the value goes between double quotes as it stands; when false, it goes through
    // shared::to_notation.
    bool text = false;
};

// Shorthand so that nested arrays in the record tables read as list({...}) rather than
// Value::array({...}).
Value list(Value::initializer_list_t items) { return Value::array(items); }

/// Copies the installed template of `check` to `dir`/report and appends the records; returns the
/// page's file: address.
std::string write_report(const std::string& dir, const std::string& check, const std::vector<Record>& records) {
    // The copy goes to a fixed subdirectory, so each test's temporary directory holds exactly one
    // report.
    const fs::path report = fs::path(dir) / "report";
    // The installed template of the check is copied whole; the tests only add data to it, so the
    // page, its scripts and styles are the ones a real run ships.
    fs::copy(shared::install::template_dir(check), report, fs::copy_options::recursive);
    // Binary append mode keeps the template's own content of diff_res.js and adds the records
    // after it without newline translation.
    std::ofstream out(report / "layui/diff_res.js", std::ios::binary | std::ios::app);
    for (const auto& record : records) {
        // Each record starts on a new line. For example {"target_arch", "arm64", true} becomes
        // `target_arch = "arm64"`, while a value record becomes `name = ` followed by its
        // notation.
        out << "\n" << record.name << " = "
            << (record.text ? "\"" + record.value.get<std::string>() + "\"" : shared::to_notation(record.value));
    }
    return "file://" + (report / "report.html").string();
}

// Texts that are package or tool content and must reach the page as text.
const std::string kImgPayload = "<img src=x onerror=alert(1)>";
// If this text ran as script, window.__pwned would be defined; the tests check that it stays
// undefined.
const std::string kScriptPayload = "<script>window.__pwned = 1</script>";
// Same marker as the script payload, but reached through an event handler on an element.
const std::string kHandlerPayload = "<img src=x onerror=\"window.__pwned = 1\">";
// An SVG element with a handler; the tests count svg elements outside the charts to catch it
// becoming markup.
const std::string kSvgPayload = "<svg onload=alert(1)>";

// One value for every record the compliance page reads, with payloads placed in titles, infos,
// file names and the package name, so every render path meets markup.
std::vector<Record> compliance_records() {
    // The order matters: FilterFindsOneSymbolAmongThousands replaces element 6 and asserts that it
    // is run_data_tree. Counting from 0: user_profile, title, target_arch, overview, os,
    // data_tree, run_data_tree.
    return {
        {"user_profile",
         {{"pkg_name", "demo<b>x</b>"}, {"pkg_size", "12.50 KB"}, {"exec_num", 2}, {"service_num", 1},
          {"pkg-version", "1.0-1"}, {"depend_num", 3}, {"so_num", 1}, {"conf_num", 4}, {"pkg_arch", "amd64"},
          {"inst_exec", true}, {"shell_num", 1}, {"multi_num", 0}, {"pkg_sign", "未获取"}, {"uninst_exec", false},
          {"desktop_num", 2}, {"icon_num", 5}}},
        {"title", " 评估报告-20250102", true},
        {"target_arch", "arm64", true},
        {"overview",
         {{"diff_depend", "未检测"}, {"shell_compatible", "未检测"}, {"kmod", "未检测"}, {"deb_depend", "通过"},
          {"control_depend", "未通过"}, {"compatible", "通过"}, {"bin_compatible", "未通过"},
          {"bin_depend", "未通过"}, {"ldd_depend", "警告"}, {"ver_depend", "警告"}, {"resource_path", "未通过"},
          {"desktop_path", "未通过"}, {"depend_path", "未检测"}, {"permission", "未检测"}}},
        {"os", list({nullptr, "norvix-b"})},
        {"data_tree",
         list({{{"title", "libfoo1 (>= 2.0): 在目标系统没有合适版本"},
                {"info", "<br>以下程序依赖该软件包内动态库libfoo.so.1: /usr/bin/app<br>&nbsp&nbsp&nbsp&nbsp"
                         "/usr/bin/helper<br>以下程序依赖该软件包内动态库libfoo-extra.so.1: /opt/" +
                             kHandlerPayload}},
               {{"title", kScriptPayload + ": 目标系统中不存在"}, {"info", "<br>安装包内没有程序所需依赖库"}}})},
        {"run_data_tree",
         list({{{"title", "libbar1建议安装libbar2对应运行依赖库libbar.so.1"},
                {"info", "<br>以下程序依赖该软件包内动态库libbar.so.1: /usr/bin/app"}},
               {{"title", "libbaz1"},
                {"children",
                 list({{{"title", "libbaz.so.1"},
                        {"children",
                         list({{{"title", "baz_gone api 缺失"}, {"info", "使用该符号的程序有：/usr/bin/app /usr/bin/helper"}},
                               {{"title", "ns::f(std::vector<int>) abi 变化"},
                                {"info", "使用该符号的程序有：/usr/bin/app<br>目标源依赖库存在同名符号：ns::f(long)"
                                         "<br>    ns::f(std::vector<long>)"}},
                               {{"title", kSvgPayload + " api 缺失"}, {"info", "使用该符号的程序有：/usr/bin/app"}}})}}})}}})},
        {"java_data_tree",
         list({{{"title", "lib/app.jar：3个class文件需要更高的Java版本"}, {"info", "需要Java 21：3个<br>例如 a/B.class"}}})},
        {"install_num", "<p>安装依赖包数量：3个</p>", true},
        {"C_cum", "<p>调用外部so库数量：7个</p>", true},
        {"desktop_service_data",
         list({{{"file", "/usr/share/applications/" + kImgPayload + ".desktop"}, {"result", "通过"}, {"recommend", ""}},
               {{"file", "/opt/app/app.desktop"}, {"result", "未通过"},
                {"recommend", "文件未放置在规范位置(/usr/share/applications)路径下，该程序无法被操作系统开始菜单识别"}},
               {{"file", "/opt/app/app.service"}, {"result", "通过"},
                {"recommend", "/lib/systemd/system/app.service是该文件的链接文件"}}})},
        {"run_risk",
         {{"title", "版本声明接口兼容:"},
          {"fix", list({"该应用打包自包含库方式不规范（自包含库libq.so.1 缺少引用版本['Q_1.2']）,可能会影响运行"})}}},
        {"res",
         list({{{"value", 2}, {"name", "可执行文件数量"}}, {{"value", 1}, {"name", "服务文件数量"}},
               {{"value", 1}, {"name", "动态库文件数量"}}, {{"value", 4}, {"name", "配置文件数量"}},
               {{"value", 1}, {"name", "脚本文件数量"}}, {{"value", 2}, {"name", "其他"}}})},
        {"test_res", {{"api", 2}, {"abi", 1}, {"so", 3}, {"deb", 4}}},
        {"recommend",
         list({{{"title", "应用程序安装风险"}, {"content", Value::array()}, {"fix", Value::array()}},
               {{"title", "应用程序运行风险"}, {"content", Value::array()}, {"fix", list({"请在目标系统重新编译"})}},
               {{"title", "应用程序卸载风险"}, {"content", Value::array()}, {"fix", Value::array()}},
               {{"title", "应用程序跨架构风险"},
                {"content", list({list({"高", "安装脚本postinst:3行有指定架构\"arm64\"，可能会导致安装失败"}),
                                  list({"中", "该应用包含 it's \"quoted\" \\ text"})})},
                {"fix", Value::array()}}})},
        {"so_vers_missing", {{"libc.so.6", {{"GLIBC_2.99", list({"/usr/bin/app", "/usr/bin/helper"})}}}}},
    };
}

// Records for the ABI page: three severity groups plus the symbol table group, header and library
// lists, and an empty so_list.
std::vector<Record> abi_records() {
    // Builds one leaf entry of check_result: a title, a word, and a one-item info list holding the
    // change and the effect.
    const auto entry = [](const std::string& title, const std::string& word, const std::string& change,
                          const std::string& effect) {
        // The effect of foo_call carries kImgPayload, so the ABI page's info panel is also checked
        // for markup staying text.
        return Value{{"title", title}, {"word", word}, {"info", list({{{"change", change}, {"effect", effect}}})}};
    };
    // Group titles left empty ("") exercise nodes with no visible label between a group and its
    // header entries.
    return {
        {"app_info", {{"name", "libfoo"}, {"arch", "x86_64"}, {"old_version", "1.0-1"}, {"new_version", "2.0-1"}}},
        {"overview", {{"high_num", 2}, {"medium_num", 1}, {"low_num", 1}, {"other_num", 4}, {"result_flag", 1}}},
        {"check_result",
         list({{{"title", "符号表变化"},
                {"children", list({{{"title", "added_symbols"}, {"children", list({{{"title", "foo.h"}}, {{"title", "foo_new(int)"}}})}},
                                   {{"title", "remove_symbols"},
                                    {"children", list({{{"title", "foo.h"}}, {{"title", "foo_old(char const*)"}}})}}})}},
               {{"title", "高危险等级变化"},
                {"children",
                 list({{{"title", ""},
                        {"children", list({{{"title", "foo.h"},
                                            {"children", list({entry("struct Foo", "Removed_Field",
                                                                     "Field bar has been removed from this type.",
                                                                     "Applications that access bar will crash.")})}}})}},
                       {{"title", "problems_with_symbols"},
                        {"children", list({{{"title", "foo.h-libfoo.so.1"},
                                            {"children", list({entry("foo_call(std::vector<int>)", "Parameter_Type",
                                                                     "Type of parameter x changed from int to long.",
                                                                     "Wrong values reach " + kImgPayload)})}}})}}})}},
               {{"title", "中危险等级变化"},
                {"children", list({{{"title", "problems_with_constants"},
                                    {"children", list({{{"title", "foo.h"},
                                                        {"children", list({entry("FOO_MAX", "Changed_Constant",
                                                                                 "Value changed from 10 to 20.",
                                                                                 "Old builds keep 10.")})}}})}}})}},
               {{"title", "低危险等级变化"},
                {"children", list({{{"title", ""},
                                    {"children", list({{{"title", "bar.h"},
                                                        {"children", list({entry("struct Bar", "Size_Increased",
                                                                                 "Size grew from 8 to 16 bytes.",
                                                                                 "Arrays of Bar move.")})}}})}}})}}})},
        {"header_list",
         list({{{"file", "foo.h"}, {"path", "/src/old/include/foo.h<br>/src/new/include/foo.h"}},
               {{"file", "gone.h"}, {"path", ""}}})},
        {"so_list", Value::array()},
    };
}

// Whitespace runs (no-break spaces too) as one blank, so texts compare as a reader sees them.
std::string squeeze(const std::string& text) {
    // Matches ASCII whitespace or the UTF-8 bytes C2 A0 of a no-break space, since innerText turns
    // &nbsp into U+00A0. Unlike the in-page squeeze, this one does not trim the ends.
    static const std::regex blanks("(\\s|\xc2\xa0)+");
    return std::regex_replace(text, blanks, " ");
}

// The texts of the named records, as the browser itself read them from the data file, that the
// page's visible text lacks: every text and number (map keys too for the records in `keyed`),
// with the checker's own markup (<br>, &nbsp, <p>) taken as breaks.
const char* const kMissingTexts = R"((names, keyed) => {
    const squeeze = s => s.replace(/[\s\u00a0]+/g, ' ').trim();
    const page = squeeze(document.body.innerText);
    const missing = [];
    const check = (name, text) => { if (text && !page.includes(text)) missing.push(name + ': ' + text); };
    const walk = (name, v, withKeys) => {
        if (typeof v === 'string') v.split(/<br>|<\/?p>|&nbsp/).forEach(piece => check(name, squeeze(piece)));
        else if (typeof v === 'number') check(name, String(v));
        else if (Array.isArray(v)) v.forEach(x => walk(name, x, withKeys));
        else if (v && typeof v === 'object') {
            Object.keys(v).forEach(k => { if (withKeys) check(name, squeeze(k)); walk(name, v[k], withKeys); });
        }
    };
    names.forEach(n => n in window ? walk(n, window[n], keyed.includes(n)) : missing.push(n + ' is not defined'));
    return missing;
})";

// Fixture over one headless browser shared by the suite; each test writes a fresh report into its
// own temporary directory and opens it.
class ReportPages : public ::testing::Test {
  protected:
    // One browser serves the whole suite: starting it costs seconds, a page load milliseconds.
    static void SetUpTestSuite() {
        // Without a browser binary nothing is started; shared_browser stays null and SetUp then
        // skips every test of the suite.
        if (browser::chromium_path().empty()) return;
        // The profile directory is made before the browser that uses it, and removed after it.
        profile = std::make_unique<kit::TempDir>("appcheck-chromium");
        // Static, so the one process lives across all tests of the suite and of the derived
        // ReportPagesOfRuns fixture.
        shared_browser = std::make_unique<browser::Chromium>(profile->str());
    }
    // The browser is reset before its profile, so the process is gone before its directory is
    // deleted.
    static void TearDownTestSuite() {
        shared_browser.reset();
        profile.reset();
    }
    // Each test borrows the shared browser; gtest's skip in SetUp stops the test body from
    // running.
    void SetUp() override {
        if (!shared_browser) {
            GTEST_SKIP() << "chromium is not installed (apt-get install chromium); the report pages are not tested";
        }
        chromium = shared_browser.get();
        // The browser is shared, so what it observed during earlier tests is cleared; otherwise an
        // exception or dialog from one test would fail the next.
        chromium->clear_observations();
    }

    /// The page's visible text with whitespace squeezed.
    std::string page_text() { return squeeze(chromium->eval("document.body.innerText").get<std::string>()); }

    /// No script error on the page: neither recorded by the page itself nor seen by the browser.
    void expect_no_script_error() {
        // The page keeps an element whose data-count counts the script errors it caught itself;
        // "0" means none. On failure the element's text is printed.
        EXPECT_EQ(chromium->eval("document.getElementById('script-errors').getAttribute('data-count')"), "0")
            << chromium->eval("document.getElementById('script-errors').textContent");
        // gtest streams the message only when the check fails, so front() is evaluated only when
        // the list is non-empty.
        EXPECT_TRUE(chromium->exceptions().empty()) << chromium->exceptions().front();
        // data-state="ready" on the root element is what the page sets once it finished rendering;
        // without it, text checks could run on a half-built page.
        EXPECT_EQ(chromium->eval("document.documentElement.getAttribute('data-state')"), "ready");
    }

    /// Every text of the named records is on the page once each tree is fully expanded.
    void expect_all_records_shown(const std::vector<std::string>& names, const std::vector<std::string>& keyed) {
        // Collects the id of the section around every expand-all button, so that lazily built rows
        // exist before the text search runs.
        for (const auto& tree_id : chromium->eval("[...document.querySelectorAll('.tree-expand')]"
                                                  ".map(b => b.closest('section').id)")) {
            // Clicks through a selector built from the section id, which assumes each such section
            // has an id.
            chromium->click("#" + tree_id.get<std::string>() + " .tree-expand");
        }
        // Runs kMissingTexts with the names and keyed lists inlined as JSON literals; an empty
        // array means every text was found. For example "<p>调用外部so库数量：7个</p>" splits on <p> and
        // </p> into two empty pieces, which are skipped, and the inner text, which must be on the
        // page.
        EXPECT_EQ(chromium->eval("(" + std::string(kMissingTexts) + ")(" + Json(names).dump() + ", " +
                                 Json(keyed).dump() + ")"),
                  Json::array());
    }

    // The record names in table order; all of them are then passed to the in-page check.
    static std::vector<std::string> names_of(const std::vector<Record>& records) {
        std::vector<std::string> names;
        for (const auto& record : records) names.push_back(record.name);
        return names;
    }

    /// Marks the tree row of `section` whose title is `title` so that a selector can reach it.
    std::string row(const std::string& section, const std::string& title) {
        // The in-page function returns false if no row matches; otherwise it tags the first match
        // with a data-test attribute equal to the title.
        const Json found = chromium->eval(
            "(() => { const r = [...document.querySelectorAll('#" + section + " li.node > .row')]"
            ".find(r => r.querySelector('.title').textContent === " + Json(title).dump() + ");"
            " if (!r) return false; r.setAttribute('data-test', " + Json(title).dump() + "); return true; })()");
        // A missing row fails the test here, but the selector is still returned; later clicks on
        // it then fail as well.
        EXPECT_EQ(found, true) << section << ": " << title;
        // JSON quoting gives a double-quoted CSS attribute value, e.g. #check_result
        // .row[data-test="foo.h-libfoo.so.1"].
        return "#" + section + " .row[data-test=" + Json(title).dump() + "]";
    }

    using Json = browser::Json;
    // static inline lets both statics be defined in the class, with one instance for the whole
    // test program.
    static inline std::unique_ptr<kit::TempDir> profile;
    static inline std::unique_ptr<browser::Chromium> shared_browser;
    // A new directory per test, removed with the fixture.
    kit::TempDir tmp{"appcheck-pages"};
    // Initialised from tmp, which works only because tmp is declared above it and so is
    // constructed first.
    fs::path dir = tmp.path();
    // Borrowed pointer into shared_browser, set in SetUp; the fixture does not own it.
    browser::Chromium* chromium = nullptr;
};

// Covers the full compliance record set: no script errors, verdict colours, every text visible,
// and the symbol-version warning.
TEST_F(ReportPages, ComplianceShowsEveryRecordWithVerdictColours) {
    const auto records = compliance_records();
    chromium->open(write_report(dir, "ComplianceCheck", records));
    expect_no_script_error();
    // A sample image goes to the build directory for a person to look at; nothing compares it.
    chromium->screenshot(APPCHECK_BINARY_DIR "/report-compliance-sample.png");

    // One overview key with its expected verdict text and its badge's computed background colour.
    struct Colour {
        const char* key;
        const char* verdict;
        const char* rgb;
    };
    // One of each of the four verdict texts the overview uses. Colours are written as
    // getComputedStyle reports them, "rgb(r, g, b)" with spaces.
    for (const Colour& c : {Colour{"deb_depend", "通过", "rgb(26, 127, 55)"}, Colour{"control_depend", "未通过", "rgb(207, 34, 46)"},
                            Colour{"ldd_depend", "警告", "rgb(217, 115, 13)"}, Colour{"kmod", "未检测", "rgb(140, 149, 159)"}}) {
        // The overview item is found by its data-key attribute, which carries the record key.
        const std::string badge = "document.querySelector('[data-key=" + std::string(c.key) + "] .verdict')";
        EXPECT_EQ(chromium->eval(badge + ".textContent"), c.verdict) << c.key;
        // Checking the computed style, not a class name, catches a badge whose class is right but
        // whose style does not apply.
        EXPECT_EQ(chromium->eval("getComputedStyle(" + badge + ").backgroundColor"), c.rgb) << c.key;
    }
    // overview and so_vers_missing keep their content partly in map keys (e.g. libc.so.6,
    // GLIBC_2.99), so those keys must be visible too.
    expect_all_records_shown(names_of(records), {"overview", "so_vers_missing"});
    // The missing symbol versions stand in the run findings, as a warning.
    EXPECT_EQ(chromium->eval("[...document.querySelectorAll('#run_data_tree .badge')].filter(b => b.textContent === '警告').length"), 1);
}

// Info panels of tree nodes are built on first open and hidden again on a second click.
TEST_F(ReportPages, ExpandingANodeShowsItsInfo) {
    chromium->open(write_report(dir, "ComplianceCheck", compliance_records()));
    const std::string node = row("data_tree", "libfoo1 (>= 2.0): 在目标系统没有合适版本");
    // The info element is looked up from the row's parent, the li.node holding both the row and
    // its info.
    const std::string info = "document.querySelector('" + node + "').parentElement.querySelector('.info')";
    // Before the click the info element does not exist at all; it is not merely hidden.
    EXPECT_EQ(chromium->eval(info), nullptr) << "info is built only when the node is opened";
    chromium->click(node);
    // The panel must both exist and be laid out; offsetParent is null for elements that are not
    // displayed.
    ASSERT_TRUE(chromium->wait_for(info + " && " + info + ".offsetParent !== null"));
    // The data's &nbsp run and line breaks collapse to single spaces, giving "/usr/bin/app
    // /usr/bin/helper", and kHandlerPayload must come out as literal text.
    EXPECT_EQ(squeeze(chromium->eval(info + ".innerText").get<std::string>()),
              "以下程序依赖该软件包内动态库libfoo.so.1: /usr/bin/app /usr/bin/helper 以下程序依赖该软件包内动态库"
              "libfoo-extra.so.1: /opt/" + kHandlerPayload);
    // The info starts with a <br> and holds two more; the page is expected to render only the two
    // inner ones as elements.
    EXPECT_EQ(chromium->eval(info + ".querySelectorAll('br').length"), 2);
    chromium->click(node);
    // A second click on the same row hides the panel again.
    EXPECT_EQ(chromium->eval(info + ".offsetParent"), nullptr);
    expect_no_script_error();
}

TEST_F(ReportPages, MarkupAndScriptFromThePackageStayText) {
    chromium->open(write_report(dir, "ComplianceCheck", compliance_records()));
    // Expands every tree with no record names to check, so that lazily built nodes carrying
    // payloads exist before the page text is read.
    expect_all_records_shown({}, {});
    const std::string text = page_text();
    // Each payload must appear verbatim in innerText, which happens only if it was inserted as
    // text.
    for (const auto& payload : {kImgPayload, kScriptPayload, kHandlerPayload, kSvgPayload, std::string("demo<b>x</b>")}) {
        EXPECT_NE(text.find(payload), std::string::npos) << payload;
    }
    EXPECT_EQ(chromium->eval("typeof window.__pwned"), "undefined");
    // Counts dialogs the browser saw, so an alert from an onerror or onload handler would show up
    // here.
    EXPECT_EQ(chromium->dialogs(), 0);
    // Elements that only markup from the data could have produced: images, bold nested in bold,
    // svg outside charts, any element inside h1.
    EXPECT_EQ(chromium->eval("document.querySelectorAll('img, b b, main svg:not(.chart), h1 *').length"), 0);
    // No inline script is expected on the page, so any inline script found would have come from
    // the data.
    EXPECT_EQ(chromium->eval("[...document.scripts].filter(s => !s.src).length"), 0);
    expect_no_script_error();
}

// Replaces run_data_tree with 5 providers × 6 libraries × 100 symbols = 3000 findings, and hides
// one needle among them.
TEST_F(ReportPages, FilterFindsOneSymbolAmongThousands) {
    auto records = compliance_records();
    Value providers = Value::array();
    for (int p = 0; p < 5; ++p) {
        Value libraries = Value::array();
        for (int l = 0; l < 6; ++l) {
            Value symbols = Value::array();
            for (int s = 0; s < 100; ++s) {
                // Only p=3, l=4, s=77 gets the needle; the others get unique names, e.g. p=3, l=4,
                // s=76 gives sym_3476(long).
                const std::string name = p == 3 && l == 4 && s == 77 ? "needle_symbol(int)" : "sym_" + std::to_string(p * 1000 + l * 100 + s) + "(long)";
                symbols.push_back({{"title", name + " api 缺失"}, {"info", "使用该符号的程序有：/usr/bin/prog" + std::to_string(s)}});
            }
            libraries.push_back({{"title", "lib" + std::to_string(p) + "_" + std::to_string(l) + ".so.1"}, {"children", symbols}});
        }
        providers.push_back({{"title", "provider" + std::to_string(p)}, {"children", libraries}});
    }
    // Index 6 is run_data_tree in compliance_records(); the next line checks that the order still
    // holds.
    records[6].value = providers;
    ASSERT_EQ(records[6].name, "run_data_tree");
    chromium->open(write_report(dir, "ComplianceCheck", records));
    expect_no_script_error();
    // 5 providers plus 30 libraries make 35 nodes before any library is opened; building the
    // symbols up front would make more than 3000.
    EXPECT_LT(chromium->eval("document.querySelectorAll('#run_data_tree li.node').length").get<int>(), 100)
        << "symbol findings are built only when their library is opened";

    // Typed in a different letter case from the data, so the filter must match regardless of case.
    chromium->type("#run_data_tree .tree-filter", "NEEDLE_symbol");
    // The status text the page shows for exactly one match.
    ASSERT_TRUE(chromium->wait_for("document.querySelector('#run_data_tree .tree-status').textContent === '匹配 1 项'"));
    const Json shown = chromium->eval("[...document.querySelectorAll('#run_data_tree li.node > .row .title')].map(t => t.textContent)");
    // Only the path to the match stays visible: its provider, its library and the symbol itself.
    EXPECT_EQ(shown, Json({"provider3", "lib3_4.so.1", "needle_symbol(int)"}));
    // The highlight wraps only the matched part and keeps the data's own letter case.
    EXPECT_EQ(chromium->eval("document.querySelector('#run_data_tree mark').textContent"), "needle_symbol");
    // The only info panel open is the needle's, and it shows its program, prog77.
    EXPECT_EQ(chromium->eval("document.querySelector('#run_data_tree .info').innerText"), "使用该符号的程序有：/usr/bin/prog77");

    // Selecting the field's current text makes the next typing replace it rather than append to
    // it.
    chromium->eval("(() => { const f = document.querySelector('#run_data_tree .tree-filter'); f.select(); })()");
    chromium->type("#run_data_tree .tree-filter", "no such symbol");
    // The status text the page shows when no node matches.
    EXPECT_TRUE(chromium->wait_for("document.querySelector('#run_data_tree .tree-status').textContent === '没有匹配项'"));
    expect_no_script_error();
}

TEST_F(ReportPages, BrokenDataFileIsReportedOnThePage) {
    // The test expects a data file ending in this record to fail in the browser, and the page to
    // report the failure itself.
    chromium->open(write_report(dir, "ComplianceCheck", {{"overview", {{"kmod", "未检测"}}}, {"broken", "[1, "}}));
    // The count is waited for because the error arrives while the page loads.
    ASSERT_TRUE(chromium->wait_for("document.getElementById('script-errors').getAttribute('data-count') !== '0'"));
    // The error box must also be shown, not only counted.
    EXPECT_FALSE(chromium->eval("document.getElementById('script-errors').hidden").get<bool>());
}

// Opens the nodes of one high-severity entry step by step; each row() runs after the previous
// click, because child rows exist only once their parent is opened.
TEST_F(ReportPages, AbiShowsEveryRecordAndChangeDetails) {
    const auto records = abi_records();
    chromium->open(write_report(dir, "ABICheck", records));
    expect_no_script_error();
    chromium->screenshot(APPCHECK_BINARY_DIR "/report-abi-sample.png");

    // Groups stand open; an entry's change and effect show once it is opened.
    chromium->click(row("check_result", "problems_with_symbols"));
    const std::string header = row("check_result", "foo.h-libfoo.so.1");
    chromium->click(header);
    const std::string entry = row("check_result", "foo_call(std::vector<int>)");
    chromium->click(entry);
    const std::string info = "document.querySelector('" + entry + "').parentElement.querySelector('.info').innerText";
    // Waits until innerText is non-empty, i.e. the info panel was built.
    ASSERT_TRUE(chromium->wait_for(info));
    EXPECT_EQ(squeeze(chromium->eval(info).get<std::string>()),
              "变化：Type of parameter x changed from int to long. 影响：Wrong values reach " + kImgPayload);
    // With result_flag 1 in the overview record, the page shows this verdict text.
    EXPECT_EQ(chromium->eval("document.querySelector('#overview .verdict').textContent"), "未通过");
    expect_all_records_shown(names_of(records), {});
    EXPECT_EQ(chromium->eval("document.querySelectorAll('img').length"), 0);
}

}  // namespace

// The pages on reports of real runs of the built front end, on fixture packages installed on the
// host and a fixture target repository (compliance) and on two versions of a library (ABI).
namespace {

using kit::kLibDir;


// Depends is set only when given, so a package without dependencies has no empty field.
kit::DebSpec fixture_package(const std::string& name, std::vector<kit::Elf> elves = {}, const std::string& depends = "") {
    kit::DebSpec spec;
    spec.package = name;
    spec.elves = std::move(elves);
    if (!depends.empty()) spec.fields = {{"Depends", depends}};
    return spec;
}

// Same browser and checks as ReportPages, but the data comes from real runs of the front end.
class ReportPagesOfRuns : public ReportPages {
  protected:
    void SetUp() override {
        // The base may skip when no browser is present; GTEST_SKIP only returns from that
        // function, hence the IsSkipped check next.
        ReportPages::SetUp();
        if (IsSkipped()) return;
        if (!kit::is_root()) GTEST_SKIP() << "needs root: installs fixture packages with dpkg";
    }

    // Host and target builds of the same package name go to different subdirectories (debs,
    // target), so their files do not overwrite each other.
    std::string build(const kit::DebSpec& spec, const std::string& where = "debs") {
        return kit::build_deb(spec, dir / where);
    }

    /// Opens the report of a run and checks what every report must show.
    void check_page(const std::string& report_dir, const std::string& check, const std::string& screenshot) {
        const auto records = kit::read_report_records(report_dir + "/layui/diff_res.js", check);
        std::vector<std::string> names;
        for (const auto& record : records) names.push_back(record.first);
        chromium->open("file://" + report_dir + "/report.html");
        expect_no_script_error();
        chromium->screenshot(std::string(APPCHECK_BINARY_DIR) + "/" + screenshot);
        // The same keyed records as in the hand-written compliance test; for an ABI report these
        // names do not occur, so no keys are checked there.
        expect_all_records_shown(names, {"overview", "so_vers_missing"});
        EXPECT_EQ(chromium->dialogs(), 0);
        // A real report must not turn any data into images either.
        EXPECT_EQ(chromium->eval("document.querySelectorAll('img').length"), 0);
    }

    kit::HostPackages host;
};

TEST_F(ReportPagesOfRuns, ComplianceReportOfARunWithFindingsInEverySection) {
    const std::string good_source = "int fxgood(void){return 1;}\nint fxgood2(void){return 2;}\n";
    const std::string sym_source = "int fxsym(void){return 1;}\nint fxsym_new(void){return 2;}\n";
    // On the host, fxgood is under version FXR_1.0 and fxgood2 under FXR_2.0, which the program
    // links against.
    host.install(build(fixture_package(
        "fxr-good1", {kit::shared_library("libfxrgood.so.1", good_source,
                                      "FXR_1.0 { global: fxgood; local: *; };\nFXR_2.0 { global: fxgood2; } FXR_1.0;\n")})));
    host.install(build(fixture_package("fxr-sym1", {kit::shared_library("libfxrsym.so.1", sym_source)})));
    host.install(build(fixture_package("fxr-gone1", {kit::shared_library("libfxrgone.so.1", "int fxgone(void){return 1;}\n")})));
    // Installed as 2.0 so the app's dependency "fxr-missing (>= 2.0)" is met on the host; the
    // target has no such package.
    kit::DebSpec missing = fixture_package("fxr-missing");
    missing.version = "2.0";
    host.install(build(missing));

    kit::DebSpec app = fixture_package("fxr-app", {}, "fxr-good1, fxr-missing (>= 2.0)");
    kit::Elf program;
    program.path = "/usr/bin/fxr-app";
    program.source = "int fxgood2(void);int fxsym_new(void);int fxgone(void);\n"
                     "int main(void){return fxgood2()+fxsym_new()+fxgone();}\n";
    program.link = {kLibDir + "libfxrgood.so.1", kLibDir + "libfxrsym.so.1", kLibDir + "libfxrgone.so.1"};
    app.elves = {program};
    // The package listing is cut into blank-separated columns, so a member name with blanks never
    // reaches the report; this one carries markup without a blank.
    const std::string markup_name = "/opt/fxr-app/<svg><script>window.__pwned=1<.desktop";
    // Covers a name carrying markup, a desktop file in its standard place and a service file
    // outside it.
    app.files = {{markup_name, "[Desktop Entry]\nName=x\n"},
                 {"/usr/share/applications/fxr-app.desktop", "[Desktop Entry]\nName=fxr\n"},
                 {"/opt/fxr-app/fxr-app.service", "[Unit]\nDescription=fxr\n"}};
    app.scripts = {{"postinst", "#!/bin/sh\n# tuned for x86 only\nexit 0\n"}};
    const std::string app_deb = build(app);
    host.install(app_deb);

    // The target: the host's C library; fxr-good1 without the version FXR_2.0, fxr-sym1 without
    // fxsym_new; no fxr-gone1 and no fxr-missing.
    kit::DebSpec libc6 = fixture_package("libc6");
    // Takes the host's own libc6 version, so the target's C library matches the host's.
    libc6.version = kit::run_checked({"dpkg-query", "-W", "-f=${Version}", "libc6"});
    libc6.files = {{"/lib/x86_64-linux-gnu/libc.so.6", kit::read_file("/lib/x86_64-linux-gnu/libc.so.6"), 0755}};
    const kit::LocalRepo repo(dir / "repo",
                              {build(libc6, "target"),
                               build(fixture_package("fxr-good1", {kit::shared_library("libfxrgood.so.1", good_source,
                                                                                   "FXR_1.0 { global: fxgood; fxgood2; local: *; };\n")}),
                                     "target"),
                               build(fixture_package("fxr-sym1", {kit::shared_library("libfxrsym.so.1", "int fxsym(void){return 1;}\n")}),
                                     "target")});
    const std::string conf = dir / "conf/symdiff";
    // The configuration names one target repository, the local one, for amd64.
    kit::write_conf_list(conf, "norvix-b.list", repo.source_line(), "amd64");
    fs::create_directories(dir / "work");

    const kit::RunResult run = kit::run_appcheck(
        {"-p", app_deb, "-os-runable", "uos-1060", "-os-to-check", "norvix-b", "-arch-to-check", "amd64", "-S"}, "",
        dir / "work", {{"APPCHECK_CONF_ROOT", conf}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The path is built from the package name and the version fxr-app keeps from the spec's
    // default, which this path expects to be 1.0.
    const std::string report = dir / "work/ComplianceCheckResult/fxr-app/1.0/report";
    check_page(report, "ComplianceCheck", "report-compliance.png");

    const std::string text = page_text();
    // One finding per kind set up above: a missing package, a library absent on the target, a
    // missing symbol, a missing version, the markup file name and the script line.
    for (const std::string& finding : std::vector<std::string>{"fxr-missing", "fxr-gone1", "fxsym_new", "FXR_2.0",
                                                               markup_name, "postinst:2"}) {
        EXPECT_NE(text.find(finding), std::string::npos) << finding;
    }
    EXPECT_EQ(chromium->eval("typeof window.__pwned"), "undefined");
    EXPECT_EQ(chromium->eval("document.querySelectorAll('main svg:not(.chart), script:not([src])').length"), 0);
    // The desktop path check fails because of the .desktop files outside /usr/share/applications.
    EXPECT_EQ(chromium->eval("document.querySelector('[data-key=desktop_path] .verdict').textContent"), "未通过");
}

TEST_F(ReportPagesOfRuns, AbiReportOfARunWithChanges) {
    // Builds the runtime and dev packages of one version; both share the Source field fxr, which
    // names the report directory.
    const auto library_debs = [&](const std::string& version, const std::string& header, const std::string& code) {
        kit::DebSpec runtime;
        runtime.package = "libfxr1";
        runtime.version = version;
        runtime.fields = {{"Source", "fxr"}};
        kit::Elf library;
        library.path = "/usr/lib/libfxr.so.1";
        library.source = code;
        library.shared = true;
        library.soname = "libfxr.so.1";
        runtime.elves = {library};
        kit::DebSpec dev;
        dev.package = "libfxr-dev";
        dev.version = version;
        dev.fields = {{"Source", "fxr"}, {"Depends", "libfxr1 (= " + version + ")"}};
        dev.files = {{"/usr/include/fxr.h", header}};
        dev.symlinks = {{"/usr/lib/libfxr.so", "libfxr.so.1"}};
        // Each version gets its own directory holding only its two packages, while the builds
        // themselves share abi-build.
        const fs::path out = dir / ("v" + version);
        fs::create_directories(out);
        for (const kit::DebSpec& spec : {runtime, dev}) {
            const fs::path deb = build(spec, "abi-build");
            fs::copy_file(deb, out / deb.filename());
        }
        return out.string();
    };
    // Version 1.0: int x, two fields, FXR_MAX 10, fxr_old, fxr_move taking int.
    const std::string old_dir = library_debs(
        "1.0", "struct fxr_point { int x; int y; };\n#define FXR_MAX 10\nint fxr_old(void);\nint fxr_move(struct fxr_point* p, int d);\n",
        "struct fxr_point { int x; int y; };\nint fxr_old(void){return 1;}\nint fxr_move(struct fxr_point* p, int d){return p->x+d;}\n");
    // Version 2.0: x becomes long, z is added, FXR_MAX becomes 20, fxr_old is replaced by fxr_new,
    // fxr_move takes long, so changes of several severities occur.
    const std::string new_dir = library_debs(
        "2.0", "struct fxr_point { long x; int y; int z; };\n#define FXR_MAX 20\nint fxr_new(void);\nint fxr_move(struct fxr_point* p, long d);\n",
        "struct fxr_point { long x; int y; int z; };\nint fxr_new(void){return 2;}\nint fxr_move(struct fxr_point* p, long d){return (int)(p->x+d);}\n");
    fs::create_directories(dir / "abi-work");
    const kit::RunResult run =
        kit::run_appcheck({"-abi-check", "-old-version", old_dir, "-new-version", new_dir}, "", dir / "abi-work");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The report lands under the source name fxr, from the packages' Source field.
    check_page(dir / "abi-work/UpgradeCheckResult/fxr/report", "ABICheck", "report-abi.png");
    const std::string text = page_text();
    // The added and removed functions, the changed struct, and the high-severity group title must
    // all be visible.
    for (const char* change : {"fxr_new", "fxr_old", "fxr_point", "高危险等级变化"}) {
        EXPECT_NE(text.find(change), std::string::npos) << change;
    }
}

}  // namespace
