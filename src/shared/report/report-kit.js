// Building blocks of both report pages. Loaded first, before the data file, so that an error
// anywhere (including a data file that does not parse) is recorded on the page.
//
// Safety: every text that comes from a package or a tool reaches the page through textContent
// or createTextNode. The only markup honoured is what the checker itself writes: "<br>", runs of
// "&nbsp" entities (written without semicolons) and the "<p>" around the two count snippets,
// recognised by the small parser in `markup` which builds DOM nodes. Nothing is ever assigned to
// innerHTML.
var RK = (function () {
    "use strict";

    var errors = [];

    function errorBox() {
        var box = document.getElementById("script-errors");
        if (!box && document.body) {
            box = document.createElement("pre");
            box.id = "script-errors";
            document.body.insertBefore(box, document.body.firstChild);
        }
        return box;
    }

    function showErrors() {
        var box = errorBox();
        if (!box) return;
        box.hidden = errors.length === 0;
        box.setAttribute("data-count", String(errors.length));
        box.textContent = errors.length ? "页面脚本错误：\n" + errors.join("\n") : "";
    }

    function recordError(text) {
        errors.push(text);
        showErrors();
    }

    window.addEventListener("error", function (event) {
        var target = event.target;
        if (target && target !== window && target.tagName) {
            recordError("无法加载 " + (target.src || target.href || target.tagName));
            return;
        }
        var where = event.filename ? " (" + event.filename + ":" + event.lineno + ")" : "";
        recordError(String(event.message || event.error) + where);
    }, true);
    window.addEventListener("unhandledrejection", function (event) {
        recordError("unhandled rejection: " + String(event.reason));
    });
    document.addEventListener("DOMContentLoaded", showErrors);

    // A record the data file defined, or `fallback` when it is missing (an older data file, a run
    // that ended early).
    function record(name, fallback) {
        return Object.prototype.hasOwnProperty.call(window, name) && window[name] !== undefined
            ? window[name]
            : fallback;
    }

    function el(tag, cls, text) {
        var node = document.createElement(tag);
        if (cls) node.className = cls;
        if (text !== undefined && text !== null) node.textContent = String(text);
        return node;
    }

    function append(parent) {
        for (var i = 1; i < arguments.length; i++) {
            var child = arguments[i];
            if (child === null || child === undefined) continue;
            parent.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
        }
        return parent;
    }

    function fill(id) {
        var box = document.getElementById(id);
        while (box.firstChild) box.removeChild(box.firstChild);
        for (var i = 1; i < arguments.length; i++) append(box, arguments[i]);
        return box;
    }

    function text(value) {
        if (value === null || value === undefined) return "—";
        if (value === true) return "是";
        if (value === false) return "否";
        if (typeof value === "object") return JSON.stringify(value);
        return String(value);
    }

    var TOKEN = /<br\s*\/?>|<p>|<\/p>|&nbsp;?/gi;

    // The checker's own markup as DOM nodes; every other character is text, so "<img ...>" in a
    // file name shows as those characters.
    function markup(source) {
        var fragment = document.createDocumentFragment();
        var into = fragment;
        var pending = "";
        var s = String(source);
        var last = 0;
        var flush = function () {
            if (pending) into.appendChild(document.createTextNode(pending));
            pending = "";
        };
        TOKEN.lastIndex = 0;
        for (var m = TOKEN.exec(s); m; m = TOKEN.exec(s)) {
            pending += s.slice(last, m.index);
            last = TOKEN.lastIndex;
            var token = m[0].toLowerCase();
            if (token.charAt(0) === "&") {
                pending += "\u00a0";
            } else if (token === "<p>") {
                flush();
                into = fragment.appendChild(document.createElement("p"));
            } else if (token === "</p>") {
                flush();
                into = fragment;
            } else {
                flush();
                into.appendChild(document.createElement("br"));
            }
        }
        pending += s.slice(last);
        flush();
        return fragment;
    }

    // The text that `markup` shows, for filtering.
    function markupText(source) {
        return String(source).replace(TOKEN, function (token) {
            return token.charAt(0) === "&" ? " " : "\n";
        });
    }

    var VERDICT_CLASS = { "通过": "v-pass", "未通过": "v-fail", "警告": "v-warn", "未检测": "v-none" };

    function verdict(value) {
        return el("span", "verdict " + (VERDICT_CLASS[value] || "v-other"), text(value));
    }

    function badge(value, cls) {
        return el("span", "badge " + (cls || ""), value);
    }

    function empty(message) {
        return el("p", "empty", message);
    }

    function table(headers, rows) {
        var t = el("table", "grid");
        var head = append(el("tr"));
        headers.forEach(function (h) { head.appendChild(el("th", null, h)); });
        append(t, append(el("thead"), head));
        var body = el("tbody");
        rows.forEach(function (cells) {
            var tr = el("tr");
            cells.forEach(function (cell) {
                var td = el("td");
                append(td, typeof cell === "object" && cell !== null && cell.nodeType ? cell : text(cell));
                tr.appendChild(td);
            });
            body.appendChild(tr);
        });
        return append(t, body);
    }

    var SVG = "http://www.w3.org/2000/svg";

    function svg(tag, attrs, content) {
        var node = document.createElementNS(SVG, tag);
        Object.keys(attrs).forEach(function (k) { node.setAttribute(k, attrs[k]); });
        if (content !== undefined) node.textContent = String(content);
        return node;
    }

    // A horizontal bar chart: items of {label, value, color}.
    function barChart(items, caption) {
        var rowHeight = 26, labelWidth = 130, barSpace = 260, valueWidth = 60;
        var max = 0;
        items.forEach(function (item) { max = Math.max(max, Number(item.value) || 0); });
        var width = labelWidth + barSpace + valueWidth;
        var height = items.length * rowHeight + 6;
        var chart = svg("svg", { width: width, height: height, viewBox: "0 0 " + width + " " + height,
                                 role: "img", class: "chart" });
        chart.appendChild(svg("title", {}, caption));
        items.forEach(function (item, i) {
            var value = Number(item.value) || 0;
            var y = i * rowHeight + 4;
            var length = max > 0 ? Math.max(value > 0 ? 2 : 0, Math.round(barSpace * value / max)) : 0;
            chart.appendChild(svg("text", { x: labelWidth - 8, y: y + 15, "text-anchor": "end",
                                            class: "chart-label" }, item.label));
            chart.appendChild(svg("rect", { x: labelWidth, y: y + 2, width: barSpace, height: 18,
                                            class: "chart-track" }));
            chart.appendChild(svg("rect", { x: labelWidth, y: y + 2, width: length, height: 18,
                                            fill: item.color || "#4c78a8" }));
            chart.appendChild(svg("text", { x: labelWidth + barSpace + 8, y: y + 15, class: "chart-value" },
                                  String(item.value)));
        });
        return chart;
    }

    function list(items, cls) {
        var ul = el("ul", cls);
        items.forEach(function (item) { ul.appendChild(el("li", null, text(item))); });
        return ul;
    }

    // Runs the page's parts in order; one part failing on unexpected data leaves the others
    // standing and shows its error. The page is marked ready at the end.
    function build(parts) {
        parts.forEach(function (part) {
            try {
                part();
            } catch (error) {
                recordError(part.name + ": " + (error && error.stack || error));
            }
        });
        showErrors();
        document.documentElement.setAttribute("data-state", "ready");
    }

    return {
        record: record, el: el, append: append, fill: fill, text: text, markup: markup,
        markupText: markupText, verdict: verdict, badge: badge, empty: empty, table: table,
        barChart: barChart, list: list, build: build, recordError: recordError
    };
})();
