// An expandable tree of report nodes with a text filter. A node's children and its info are built
// only when it is opened, and long child lists come in chunks, so a report with thousands of
// symbol findings opens at once.
//
// Model node: { title, word, badge: {text, cls} | null, info, children: [model] | null }, where
// info is the checker's markup text, or a list whose entries are texts (one line each) or maps
// such as {change, effect} (one labelled line per member).
(function (RK) {
    "use strict";

    var CHUNK = 200;
    var INFO_LABELS = { change: "变化", effect: "影响" };
    var el = RK.el, append = RK.append;

    function infoText(info) {
        if (info === null || info === undefined) return "";
        if (Array.isArray(info)) {
            return info.map(function (item) {
                if (item && typeof item === "object") {
                    return Object.keys(item).map(function (k) { return RK.text(item[k]); }).join("\n");
                }
                return RK.text(item);
            }).join("\n");
        }
        return RK.markupText(info);
    }

    function renderInfo(info) {
        var box = el("div", "info");
        if (Array.isArray(info)) {
            info.forEach(function (item) {
                if (item && typeof item === "object" && !Array.isArray(item)) {
                    Object.keys(item).forEach(function (k) {
                        var line = el("div", "info-line");
                        append(line, el("span", "info-key", (INFO_LABELS[k] || k) + "："), RK.text(item[k]));
                        box.appendChild(line);
                    });
                } else {
                    box.appendChild(el("div", "info-line", RK.text(item)));
                }
            });
        } else {
            // The checker starts most info texts with a line break; an empty first line says nothing.
            box.appendChild(RK.markup(String(info).replace(/^(\s*<br\s*\/?>)+/i, "")));
        }
        return box;
    }

    function leafCount(model) {
        if (model.leaves === undefined) {
            model.leaves = model.children && model.children.length
                ? model.children.reduce(function (n, c) { return n + leafCount(c); }, 0)
                : 1;
        }
        return model.leaves;
    }

    function searchText(model) {
        if (model.search === undefined) {
            model.search = [model.title, model.word, model.badge && model.badge.text, infoText(model.info)]
                .filter(function (t) { return t !== null && t !== undefined && t !== ""; })
                .join("\n").toLowerCase();
        }
        return model.search;
    }

    function hasInfo(model) {
        var info = model.info;
        return info !== null && info !== undefined && info !== "" && !(Array.isArray(info) && !info.length);
    }

    function highlighted(value, query) {
        var span = el("span", "title");
        var s = RK.text(value);
        if (!query) {
            span.textContent = s;
            return span;
        }
        var lower = s.toLowerCase();
        var at = 0;
        for (var i = lower.indexOf(query); i >= 0; i = lower.indexOf(query, at)) {
            append(span, s.slice(at, i), el("mark", null, s.slice(i, i + query.length)));
            at = i + query.length;
        }
        append(span, s.slice(at));
        return span;
    }

    // Builds the tree view of `models` with its tool bar. options: openDepth (levels open at
    // first), placeholder (filter hint), emptyText.
    RK.tree = function (models, options) {
        options = options || {};
        var view = el("div", "tree-view");
        if (!models.length) return append(view, RK.empty(options.emptyText || "无"));

        var bar = el("div", "tree-bar");
        var input = el("input", "tree-filter");
        input.type = "search";
        input.placeholder = options.placeholder || "输入文字筛选";
        var expand = el("button", "tree-expand", "全部展开");
        var collapse = el("button", "tree-collapse", "全部收起");
        var status = el("span", "tree-status");
        expand.type = collapse.type = "button";
        append(bar, input, expand, collapse, status);
        var root = el("ul", "tree");
        append(view, bar, root);

        var state = { query: "", all: null, matches: null };

        // Whether a node or something below it matches the query; memoised per query.
        function visible(model) {
            if (!state.query) return true;
            var known = state.matches.get(model);
            if (known !== undefined) return known;
            var self = searchText(model).indexOf(state.query) >= 0;
            var below = false;
            if (model.children) {
                for (var i = 0; i < model.children.length; i++) below = visible(model.children[i]) || below;
            }
            var result = self ? "self" : below ? "below" : false;
            state.matches.set(model, result);
            return result;
        }

        function startsOpen(model, depth) {
            if (state.all !== null) return state.all;
            if (state.query) {
                var v = visible(model);
                return v === "below" || (v === "self" && !model.children && hasInfo(model));
            }
            return depth < (options.openDepth || 0);
        }

        function renderList(list, models, depth, filtered) {
            var shown = filtered ? models.filter(function (m) { return visible(m); }) : models;
            var at = 0;
            var more = null;
            function next() {
                var end = Math.min(shown.length, at + CHUNK);
                for (; at < end; at++) list.insertBefore(renderNode(shown[at], depth, filtered), more);
                if (at < shown.length) {
                    if (!more) {
                        more = el("li", "more");
                        var button = el("button", "more-button");
                        button.type = "button";
                        button.addEventListener("click", next);
                        more.appendChild(button);
                        list.appendChild(more);
                    }
                    more.firstChild.textContent = "显示更多（还有 " + (shown.length - at) + " 项）";
                } else if (more) {
                    list.removeChild(more);
                    more = null;
                }
            }
            next();
            return shown.length;
        }

        function renderNode(model, depth, filtered) {
            var li = el("li", "node");
            var row = el("div", "row");
            var expandable = (model.children && model.children.length) || hasInfo(model);
            var toggle = el("button", "toggle");
            toggle.type = "button";
            toggle.disabled = !expandable;
            row.appendChild(toggle);
            row.appendChild(highlighted(model.title, state.query));
            if (model.word) row.appendChild(el("span", "word", model.word));
            if (model.badge) row.appendChild(RK.badge(model.badge.text, model.badge.cls));
            if (model.children && model.children.length) {
                row.appendChild(el("span", "count", "(" + leafCount(model) + ")"));
            }
            li.appendChild(row);
            if (!expandable) return li;

            var body = null;
            // Below a node that matches by itself every child is shown; elsewhere only matches.
            var filterChildren = filtered && visible(model) !== "self";
            function setOpen(open) {
                if (open && !body) {
                    body = el("div", "node-body");
                    if (hasInfo(model)) body.appendChild(renderInfo(model.info));
                    if (model.children && model.children.length) {
                        var ul = el("ul", "tree");
                        renderList(ul, model.children, depth + 1, filterChildren);
                        body.appendChild(ul);
                    }
                    li.appendChild(body);
                }
                if (body) body.hidden = !open;
                li.classList.toggle("open", open);
                toggle.setAttribute("aria-expanded", String(open));
                toggle.textContent = open ? "▾" : "▸";
            }
            row.addEventListener("click", function (event) {
                if (event.target.closest && event.target.closest("a")) return;
                setOpen(!li.classList.contains("open"));
            });
            setOpen(startsOpen(model, depth));
            return li;
        }

        function render() {
            while (root.firstChild) root.removeChild(root.firstChild);
            state.matches = new Map();
            var shown = renderList(root, models, 0, !!state.query);
            if (state.query) {
                var hits = 0;
                state.matches.forEach(function (v, m) { if (v === "self" && !m.children) hits++; });
                status.textContent = shown ? "匹配 " + hits + " 项" : "没有匹配项";
            } else {
                status.textContent = "";
            }
        }

        var timer = null;
        input.addEventListener("input", function () {
            clearTimeout(timer);
            timer = setTimeout(function () {
                state.query = input.value.trim().toLowerCase();
                state.all = null;
                render();
            }, 120);
        });
        expand.addEventListener("click", function () { state.all = true; render(); });
        collapse.addEventListener("click", function () { state.all = false; render(); });
        render();
        return view;
    };

    // Report nodes as written by the checks ({title, word, info, children}) into tree models;
    // `decorate` may add a badge or change the title of each model.
    RK.treeModels = function (nodes, decorate, depth) {
        depth = depth || 0;
        if (!Array.isArray(nodes)) return [];
        return nodes.map(function (node) {
            var model = { title: "", word: null, badge: null, info: null, children: null };
            if (node && typeof node === "object" && !Array.isArray(node)) {
                model.title = RK.text(node.title === undefined ? "" : node.title);
                model.word = node.word === undefined || node.word === null ? null : RK.text(node.word);
                var info = node.info === undefined ? null : node.info;
                if (info !== null && typeof info === "object" && !Array.isArray(info)) info = [info];
                else if (info !== null && typeof info !== "object") info = String(info);
                model.info = info;
                if (Array.isArray(node.children)) model.children = RK.treeModels(node.children, decorate, depth + 1);
            } else {
                model.title = RK.text(node);
            }
            if (decorate) decorate(model, node, depth);
            return model;
        });
    };
})(RK);
