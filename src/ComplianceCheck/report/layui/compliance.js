// The compliance report page: reads the records of layui/diff_res.js and builds the page.
(function (RK) {
    "use strict";
    var el = RK.el, append = RK.append;

    var VERDICTS = [
        ["diff_depend", "差异依赖"], ["shell_compatible", "脚本兼容性"], ["kmod", "内核模块"],
        ["deb_depend", "软件包格式依赖"], ["control_depend", "安装依赖（control 声明）"],
        ["compatible", "兼容性"], ["bin_compatible", "架构兼容性"], ["bin_depend", "Java 二进制依赖"],
        ["ldd_depend", "运行依赖库"], ["ver_depend", "符号版本"], ["resource_path", "资源路径"],
        ["desktop_path", "desktop 与 service 文件位置"], ["depend_path", "依赖路径"], ["permission", "权限"]
    ];
    var VERDICT_SECTION = {
        control_depend: "sec-data-tree", ldd_depend: "sec-run-tree", ver_depend: "sec-run-risk",
        desktop_path: "sec-desktop", bin_compatible: "sec-recommend", bin_depend: "sec-java"
    };
    var PROFILE = [
        ["pkg_name", "包名"], ["pkg-version", "版本"], ["pkg_arch", "架构"], ["pkg_size", "包大小"],
        ["exec_num", "可执行文件数"], ["so_num", "动态库文件数"], ["service_num", "服务文件数"],
        ["desktop_num", "desktop 文件数"], ["conf_num", "配置文件数"], ["shell_num", "脚本文件数"],
        ["multi_num", "多媒体文件数"], ["icon_num", "图标文件数"], ["depend_num", "依赖包数"],
        ["inst_exec", "安装脚本"], ["uninst_exec", "卸载脚本"], ["pkg_sign", "签名"]
    ];
    var COUNTERS = [
        ["deb", "缺失依赖包", "#cf222e"], ["so", "缺失动态库", "#d9730d"],
        ["api", "API 缺失", "#8250df"], ["abi", "ABI 变化", "#0969da"]
    ];
    var KIND = { "通过": "pass", "未通过": "fail", "警告": "warn", "未检测": "none" };

    var profile = RK.record("user_profile", {}) || {};
    var overview = RK.record("overview", {}) || {};
    var os = RK.record("os", []) || [];
    var dataTree = RK.record("data_tree", []) || [];
    var runTree = RK.record("run_data_tree", []) || [];
    var javaTree = RK.record("java_data_tree", []) || [];
    var placement = RK.record("desktop_service_data", null);
    var runRisk = RK.record("run_risk", {}) || {};
    var testRes = RK.record("test_res", {}) || {};
    var recommend = RK.record("recommend", []) || [];
    var versMissing = RK.record("so_vers_missing", {}) || {};

    function header() {
        var name = profile.pkg_name && profile.pkg_name !== "未获取" ? RK.text(profile.pkg_name) : "应用";
        var title = RK.record("title", " 评估报告");
        document.getElementById("title").textContent = name + RK.text(title);
        document.title = name + RK.text(title);
        var meta = [["源系统", os[0]], ["目标系统", os[1]], ["目标架构", RK.record("target_arch", null)],
                    ["版本", profile["pkg-version"]], ["包架构", profile.pkg_arch]];
        RK.fill("meta", meta.map(function (m) {
            return append(el("span"), m[0] + "：", el("b", null, m[1] === null || m[1] === undefined ? "未指定" : RK.text(m[1])));
        }).reduce(function (f, n) { return append(f, n); }, document.createDocumentFragment()));
    }

    function countMissingVersions() {
        var n = 0;
        Object.keys(versMissing).forEach(function (lib) { n += Object.keys(versMissing[lib] || {}).length; });
        return n;
    }

    // What to look at first: the problems that stop the package from installing or starting.
    function fixFirst() {
        var items = [];
        var missingProviders = runTree.filter(function (n) { return n && !Array.isArray(n.children); }).length;
        var failedPlacement = Array.isArray(placement)
            ? placement.filter(function (p) { return p && p.result === "未通过"; }).length : 0;
        var high = 0;
        recommend.forEach(function (g) {
            (g && g.content || []).forEach(function (c) { if (Array.isArray(c) && c[0] === "高") high++; });
        });
        if (dataTree.length) items.push(["sec-data-tree", dataTree.length + " 个声明的依赖在目标系统无法满足，安装会失败"]);
        if (missingProviders) items.push(["sec-run-tree", missingProviders + " 个提供动态库的软件包在目标系统缺失，程序无法启动"]);
        if (overview.bin_compatible === "未通过") {
            items.push(["sec-recommend", "包架构 " + RK.text(profile.pkg_arch) + " 与目标架构 " + RK.text(RK.record("target_arch", "")) + " 不一致"]);
        }
        if (countMissingVersions()) items.push(["sec-run-tree", countMissingVersions() + " 个程序所需的符号版本在目标系统的动态库中缺失，程序可能无法启动"]);
        if (testRes.api || testRes.abi) {
            items.push(["sec-run-tree", (testRes.api || 0) + " 个符号缺失、" + (testRes.abi || 0) + " 个符号 ABI 变化"]);
        }
        if (javaTree.length && overview.bin_depend === "未通过") items.push(["sec-java", "Java 迁移检测未通过"]);
        if (overview.ver_depend === "警告") items.push(["sec-run-risk", "应用自带的动态库缺少目标系统库引用的符号版本"]);
        if (high) items.push(["sec-recommend", high + " 项高风险"]);
        if (failedPlacement) items.push(["sec-desktop", failedPlacement + " 个 desktop/service 文件未放置在规范位置"]);
        if (!items.length) return null;
        var ol = el("ol");
        items.forEach(function (item) {
            var a = el("a", null, item[1]);
            a.href = "#" + item[0];
            ol.appendChild(append(el("li"), a));
        });
        return append(el("div", "fix-first"), el("b", null, "优先处理"), ol);
    }

    function renderOverview() {
        var tally = { "未通过": 0, "警告": 0, "通过": 0, "未检测": 0 };
        var grid = el("div", "verdicts");
        var keys = VERDICTS.map(function (v) { return v[0]; });
        Object.keys(overview).forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
        keys.forEach(function (key) {
            if (!(key in overview)) return;
            var value = overview[key];
            if (value in tally) tally[value]++;
            var label = (VERDICTS.filter(function (v) { return v[0] === key; })[0] || [key, key])[1];
            var name = el("span", "name");
            var title = el(VERDICT_SECTION[key] ? "a" : "span", null, label);
            if (VERDICT_SECTION[key]) title.href = "#" + VERDICT_SECTION[key];
            append(name, title, el("span", "key", key));
            var item = el("div", "verdict-item k-" + (KIND[value] || "other"));
            item.setAttribute("data-key", key);
            grid.appendChild(append(item, name, RK.verdict(value)));
        });
        var headline = tally["未通过"] ? "存在未通过项" : tally["警告"] ? "存在警告项" : "检测项均已通过";
        var summary = append(el("div", "summary"), el("span", "headline", headline));
        var counts = el("span", "tally");
        Object.keys(tally).forEach(function (k) {
            append(counts, append(el("span"), RK.verdict(k), " " + tally[k]));
        });
        summary.appendChild(counts);
        RK.fill("overview", summary, grid, fixFirst());
    }

    function renderProfile() {
        var t = el("table", "grid profile");
        var keys = PROFILE.map(function (p) { return p[0]; });
        Object.keys(profile).forEach(function (k) { if (keys.indexOf(k) < 0) keys.push(k); });
        var row = null;
        keys.forEach(function (key, i) {
            if (i % 4 === 0) row = t.appendChild(el("tr"));
            var label = (PROFILE.filter(function (p) { return p[0] === key; })[0] || [key, key])[1];
            var cell = el("td", "label", label);
            cell.title = key;
            append(row, cell, el("td", null, key in profile ? RK.text(profile[key]) : "—"));
        });
        RK.fill("user_profile", t);
    }

    function renderStats() {
        var files = (RK.record("res", []) || []).map(function (r) {
            return { label: RK.text(r && r.name), value: r && r.value, color: "#4c78a8" };
        });
        var problems = COUNTERS.map(function (c) {
            return { label: c[1], value: testRes[c[0]] === undefined ? 0 : testRes[c[0]], color: c[2] };
        });
        var charts = append(el("div", "charts"),
            append(el("figure"), el("figcaption", null, "文件统计"), RK.barChart(files, "文件统计")),
            append(el("figure"), el("figcaption", null, "问题统计"), RK.barChart(problems, "问题统计")));
        var snippets = el("div", "snippets");
        ["install_num", "C_cum"].forEach(function (name) {
            var value = RK.record(name, "");
            if (value) snippets.appendChild(append(el("div", "snippet"), RK.markup(value)));
        });
        RK.fill("stats", charts, snippets);
    }

    function renderDataTree() {
        var models = RK.treeModels(dataTree, function (model, node, depth) {
            if (depth === 0) model.badge = { text: "未通过", cls: "b-fail" };
        });
        RK.fill("data_tree", RK.tree(models, { emptyText: "声明的依赖在目标系统均可满足", placeholder: "筛选依赖包、动态库或程序" }));
    }

    var FINDING = / (api 缺失|abi 变化)$/;

    function versionModels() {
        var libs = Object.keys(versMissing);
        if (!libs.length) return null;
        return {
            title: "目标系统动态库缺少程序所需的符号版本", word: null, badge: { text: "警告", cls: "b-warn" }, info: null,
            children: libs.map(function (lib) {
                var versions = versMissing[lib] || {};
                return {
                    title: lib, word: null, badge: null, info: null,
                    children: Object.keys(versions).map(function (version) {
                        var programs = Array.isArray(versions[version]) ? versions[version] : [versions[version]];
                        return { title: version, word: null, badge: { text: "版本缺失", cls: "b-warn" },
                                 info: ["需要该版本的程序有："].concat(programs.map(RK.text)), children: null };
                    })
                };
            })
        };
    }

    function renderRunTree() {
        var models = RK.treeModels(runTree, function (model, node, depth) {
            if (depth === 0 && !model.children) {
                model.badge = { text: "缺失", cls: "b-fail" };
            } else if (!model.children) {
                var m = FINDING.exec(model.title);
                if (m) {
                    model.title = model.title.slice(0, m.index);
                    model.badge = { text: m[1], cls: m[1] === "api 缺失" ? "b-fail" : "b-warn" };
                }
            }
        });
        var versions = versionModels();
        if (versions) {
            var at = 0;
            while (at < models.length && !models[at].children) at++;
            models.splice(at, 0, versions);
        }
        RK.fill("run_data_tree", RK.tree(models, {
            openDepth: 1, emptyText: "程序依赖的动态库、符号和符号版本在目标系统均存在",
            placeholder: "筛选软件包、动态库、符号或程序"
        }));
    }

    function renderRunRisk() {
        var fixes = Array.isArray(runRisk.fix) ? runRisk.fix : [];
        RK.fill("run_risk", el("p", null, RK.text(runRisk.title === undefined ? "版本声明接口兼容:" : runRisk.title)),
                fixes.length ? RK.list(fixes, "fix-list") : RK.empty("未发现问题"));
    }

    function renderPlacement() {
        if (placement === null) return RK.fill("desktop_service_data", RK.empty("未检测"));
        if (!Array.isArray(placement) || !placement.length) {
            return RK.fill("desktop_service_data", RK.empty("应用包内没有 desktop 与 service 文件"));
        }
        RK.fill("desktop_service_data", RK.table(["文件", "结果", "建议"], placement.map(function (p) {
            p = p || {};
            return [RK.text(p.file), RK.verdict(p.result), p.recommend ? RK.text(p.recommend) : ""];
        })));
    }

    function renderRecommend() {
        var box = document.createDocumentFragment();
        recommend.forEach(function (group) {
            group = group || {};
            var content = Array.isArray(group.content) ? group.content : [];
            var fixes = Array.isArray(group.fix) ? group.fix : [];
            var section = append(el("div", "risk-group"), el("h3", null, RK.text(group.title)));
            if (!content.length && !fixes.length) section.appendChild(RK.empty("未发现风险"));
            if (content.length) {
                section.appendChild(RK.table(["等级", "风险"], content.map(function (c) {
                    var pair = Array.isArray(c) ? c : ["", c];
                    var sev = RK.text(pair[0]);
                    return [RK.badge(sev, sev === "高" ? "sev-high" : sev === "中" ? "sev-mid" : "sev-low"), RK.text(pair[1])];
                })));
            }
            if (fixes.length) append(section, el("div", "muted", "修复建议"), RK.list(fixes, "fix-list"));
            box.appendChild(section);
        });
        RK.fill("recommend", recommend.length ? box : RK.empty("未发现风险"));
    }

    function renderJava() {
        if (!javaTree.length) return RK.fill("java_data_tree", RK.empty("非 Java 应用包，未进行 Java 迁移检测"));
        var verdict = append(el("p"), "Java 迁移检测结论：", RK.verdict(overview.bin_depend));
        RK.fill("java_data_tree", verdict, RK.tree(RK.treeModels(javaTree), { placeholder: "筛选 Java 检测结果" }));
    }

    RK.build([header, renderOverview, renderProfile, renderStats, renderDataTree, renderRunTree, renderRunRisk,
     renderPlacement, renderRecommend, renderJava]);
})(RK);
