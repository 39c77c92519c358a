// The ABI report page: reads the records of layui/diff_res.js and builds the page.
(function (RK) {
    "use strict";
    var el = RK.el, append = RK.append;

    var appInfo = RK.record("app_info", {}) || {};
    var overview = RK.record("overview", {}) || {};
    var checkResult = RK.record("check_result", []) || [];

    var GROUPS = {
        "高危险等级变化": ["高", "sev-high"], "中危险等级变化": ["中", "sev-mid"],
        "低危险等级变化": ["低", "sev-low"], "符号表变化": ["新增/删除", "b-info"], "符号表无变化": ["无变化", "b-info"]
    };
    var SECTIONS = {
        "": "类型问题", problems_with_types: "类型问题", problems_with_symbols: "符号问题",
        problems_with_constants: "常量问题", added_symbols: "新增符号", remove_symbols: "删除符号"
    };
    var COUNTS = [["high_num", "高危险等级", "high", "#cf222e"], ["medium_num", "中危险等级", "mid", "#d9730d"],
                  ["low_num", "低危险等级", "low", "#0969da"], ["other_num", "符号表变化", "other", "#8c959f"]];

    function header() {
        var name = appInfo.name ? RK.text(appInfo.name) : "库";
        document.getElementById("title").textContent = name + " 升级 ABI 兼容性报告";
        document.title = name + " 升级 ABI 兼容性报告";
        RK.fill("meta",
            append(el("span"), "旧版本：", el("b", null, RK.text(appInfo.old_version))),
            append(el("span"), "新版本：", el("b", null, RK.text(appInfo.new_version))),
            append(el("span"), "架构：", el("b", null, RK.text(appInfo.arch))));
        RK.fill("app_info", RK.table(["源码包", "架构", "旧版本", "新版本"],
            [[appInfo.name, appInfo.arch, appInfo.old_version, appInfo.new_version]]));
    }

    function conclusion() {
        if (overview.result_flag !== 1) {
            return append(el("p"), RK.verdict("未检测"), " 未进行 ABI 检查（未检测到对外接口或检查未运行）");
        }
        if (overview.high_num > 0) {
            return append(el("p"), RK.verdict("未通过"), " 存在高危险等级变化：新版本没有保持旧版本的二进制接口，旧版本的使用者需要重新编译");
        }
        if (overview.medium_num > 0) {
            return append(el("p"), RK.verdict("警告"), " 存在中危险等级变化，请逐项确认对使用者的影响");
        }
        return append(el("p"), RK.verdict("通过"), " 未发现高、中危险等级变化");
    }

    function renderOverview() {
        var boxes = el("div", "counts");
        COUNTS.forEach(function (c) {
            var value = overview[c[0]] === undefined ? "—" : overview[c[0]];
            boxes.appendChild(append(el("div", "count-box " + c[2]), el("div", "n", RK.text(value)),
                                     el("div", "muted", c[1] + "（" + c[0] + "）")));
        });
        var flag = append(el("p", "muted"), "result_flag：" + RK.text(overview.result_flag) + "，" +
                          (overview.result_flag === 1 ? "已运行 ABI 检查" : "未运行 ABI 检查"));
        var chart = RK.barChart(COUNTS.map(function (c) {
            return { label: c[1], value: overview[c[0]] || 0, color: c[3] };
        }), "变化数量");
        RK.fill("overview", conclusion(), boxes, chart, flag);
    }

    function renderResult() {
        var models = RK.treeModels(checkResult, function (model, node, depth) {
            if (depth === 0 && GROUPS[model.title]) {
                model.badge = { text: GROUPS[model.title][0], cls: GROUPS[model.title][1] };
            } else if (model.children && SECTIONS[model.title] !== undefined && depth <= 2) {
                model.badge = { text: SECTIONS[model.title], cls: "b-info" };
                if (!model.title) model.title = "problems_with_types";
            }
        });
        RK.fill("check_result", RK.tree(models, {
            openDepth: 1, emptyText: "没有检查结果", placeholder: "筛选类型、符号、常量或头文件"
        }));
    }

    function indexTable(id, entries, emptyText) {
        if (!Array.isArray(entries) || !entries.length) return RK.fill(id, RK.empty(emptyText));
        RK.fill(id, RK.table(["文件", "路径"], entries.map(function (e) {
            e = e || {};
            var path = e.path ? append(el("div"), RK.markup(e.path)) : el("span", "empty", "未找到");
            return [RK.text(e.file), path];
        })));
    }

    RK.build([header, renderOverview, renderResult,
     function headers() { indexTable("header_list", RK.record("header_list", []), "没有公共头文件索引"); },
     function libraries() { indexTable("so_list", RK.record("so_list", []), "无"); }]);
})(RK);
