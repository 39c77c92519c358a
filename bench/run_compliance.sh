#!/bin/bash
# Times full compliance checks of generated packages and an ABI check of two library versions.
#
#   bench/run_compliance.sh [-b BUILD_DIR] [-o OUT_DIR] [-r REPEATS] [-s] [-g] [-A] [-H] [WORKLOAD...]
#
# WORKLOAD: small, large (the default pair), dep (50 programs, 30 libraries of 10 providers).
#   -b  build tree with appcheck_main and the bench tools (default: build)
#   -o  where workloads are generated and run (default: /tmp/appcheck-bench); kept afterwards
#   -r  runs per workload in a row against the same target (default 1); the first starts with no
#       target index kept from earlier runs, later runs show what a repeated run pays for it
#   -s  also count spawned programs exactly with strace (slows the run down; timed apart)
#   -g  generate the workloads again even when they exist
#   -A  skip the ABI check
#   -H  serve the target repository over HTTP on 127.0.0.1 (python3 -m http.server) instead of
#       reading it as files, and count what each run's index refresh fetched
# Needs root: the providers and the package are installed with dpkg and purged afterwards.
# Prints, per run: wall time between the run log's progress lines, the tool's own CPU time
# against its children's, its peak memory, and the tool runs by kind and stage.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=build
out=/tmp/appcheck-bench
repeats=1
use_strace=0
regen=0
abi=1
http=0
while getopts "b:o:r:sgAH" opt; do
    case $opt in
        b) build=$OPTARG ;;
        o) out=$OPTARG ;;
        r) repeats=$OPTARG ;;
        s) use_strace=1 ;;
        g) regen=1 ;;
        A) abi=0 ;;
        H) http=1 ;;
        *) sed -n '2,19p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(small large)

build=$(cd "$build" && pwd)
main=$build/toolroot/norvix-compliance-checker/appcheck/appcheck_main
gen=$build/bench/bench_gen
rusage=$build/bench/bench_rusage
for tool in "$main" "$gen" "$rusage"; do
    [ -x "$tool" ] || { echo "missing $tool: build the tree first" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "needs root: installs the workloads' packages with dpkg" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Host package changes are serialised with the test kit's, which uses the same lock file.
host_lock=/tmp/appcheck-kit-host.lock
installed=()
server=
purge_all() {
    [ ${#installed[@]} -gt 0 ] || return 0
    flock "$host_lock" dpkg --purge "${installed[@]}" >/dev/null || true
    installed=()
}
stop_server() {
    [ -n "$server" ] || return 0
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
}
trap 'purge_all; stop_server' EXIT

# Serves a repository over HTTP on a free local port; sets $server (its process) and $port.
# Not to be called in a command substitution: the server must be this shell's child.
serve_repo() {
    local repo=$1 log=$2
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    python3 -m http.server --bind 127.0.0.1 --directory "$repo" "$port" >/dev/null 2>"$log" &
    server=$!
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
}

# What the requests logged since line FROM of the server's log fetched: the index files by
# status (200 sent whole, 304 not modified, 404 absent) and the packages downloaded, with the
# bytes sent whole of each.
fetched_since() {
    tail -n +"$2" "$1" | python3 -c '
import os, re, sys, urllib.parse
repo = sys.argv[1]
index, packages, sent = {}, 0, {"index": 0, "packages": 0}
for line in sys.stdin:
    m = re.search(r"\"GET (\S+) HTTP/[0-9.]+\" (\d+)", line)
    if not m:
        continue
    path, status = urllib.parse.unquote(m.group(1)), m.group(2)
    kind = "packages" if path.endswith(".deb") else "index"
    if kind == "packages":
        packages += 1
    else:
        name = os.path.basename(path)
        index.setdefault(name, []).append(status)
    if status == "200":
        full = os.path.join(repo, path.lstrip("/"))
        sent[kind] += os.path.getsize(full) if os.path.isfile(full) else 0
files = ", ".join(name + " " + "/".join(codes) for name, codes in sorted(index.items()))
print("  index refresh over HTTP: %s; %.1f kB sent whole" % (files, sent["index"] / 1024))
print("  packages downloaded over HTTP: %d, %.1f kB" % (packages, sent["packages"] / 1024))
' "$3"
}

manifest_values() { awk -v key="$2" '$1 == key { print $2 }' "$1/manifest"; }

# Wall time between consecutive progress lines ([N%]) of a run log, the tool runs ("Run "
# and "Run: " lines) counted by program and by the progress interval they fall in, and the time
# from each tool run's line to the next log line summed per program (the tool's run plus any
# work of our own before the next line).
summarise_log() {
    awk '
    function secs(ts,   p) { split(ts, p, /[ :,]/); return p[2] * 3600 + p[3] * 60 + p[4] + p[5] / 1000 }
    /^\[[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] / {
        t = secs(substr($0, 2, 23))
        if (start == "") { start = t; mark = t; stage = "start" }
        msg = substr($0, index($0, "]:") + 2)
        if (pending != "") { spent[pending] += t - since; pending = "" }
        if (match(msg, /^\[[0-9]+%\]/)) {
            pct = substr(msg, 2, RLENGTH - 3)
            n_stage++; label[n_stage] = stage " -> " pct "%"; took[n_stage] = t - mark
            text[n_stage] = msg; mark = t; stage = pct "%"
        } else if (msg ~ /^Run:? /) {
            cmd = msg; sub(/^Run:? /, "", cmd); split(cmd, w, " ")
            at = 1; prog = w[1]; sub(/.*\//, "", prog)
            if (prog == "sudo") { for (at = 2; w[at] ~ /^-/; at++) ; p2 = w[at]; sub(/.*\//, "", p2); prog = "sudo " p2 }
            if (prog ~ /(^| )apt(-get|-cache|-file)?$/) {
                for (i = at + 1; i in w; i++) if (w[i] !~ /^-/ && w[i - 1] !~ /^-[ocs]$/) { prog = prog " " w[i]; break }
            }
            runs[prog]++; total++; key = stage "\t" prog; in_stage[key]++
            pending = prog; since = t
        }
        last = t
    }
    END {
        printf "  stage wall time (between progress lines of the run log):\n"
        for (i = 1; i <= n_stage; i++) printf "    %-12s %8.2f s  %s\n", label[i], took[i], text[i]
        printf "    %-12s %8.2f s\n", stage " -> end", last - mark
        printf "    %-12s %8.2f s\n", "log span", last - start
        printf "  tool runs logged (Run lines): %d\n", total
        for (p in runs) printf "    %8.2f s until the next log line, %6d runs of %s\n", spent[p], runs[p], p | "sort -nr"
        close("sort -nr")
        printf "  tool runs by stage (stage = last progress line before the run):\n"
        for (k in in_stage) { split(k, kk, "\t"); printf "    %-6s %-22s %6d\n", kk[1], kk[2], in_stage[k] | "sort" }
        close("sort")
    }' "$1"
}

print_rusage() {
    awk '
    { v[$1] = $2 }
    END {
        self = v["self_user_s"] + v["self_sys_s"]; kids = v["children_user_s"] + v["children_sys_s"]
        printf "  wall %.2f s, exit status %d\n", v["wall_s"], v["exit_status"]
        printf "  CPU: tool itself %.2f s (user %.2f, sys %.2f) = %.1f%% of wall; children %.2f s (user %.2f, sys %.2f)\n",
            self, v["self_user_s"], v["self_sys_s"], 100 * self / v["wall_s"], kids, v["children_user_s"], v["children_sys_s"]
        printf "  peak memory: tool itself %.1f MB (VmHWM); largest of tool and children %.1f MB\n",
            v["self_peak_rss_kb"] / 1024, v["max_rss_any_kb"] / 1024
    }' "$1"
}

strace_counts() {
    # Successful program starts of the whole process tree, by program name.
    grep -E 'execve\("[^"]*", .*\) = 0' "$1" | sed -E 's/.*execve\("([^"]*)".*/\1/; s@.*/@@' |
        sort | uniq -c | sort -nr | awk '{ printf "    %-22s %6d\n", $2, $1; n += $1 } END { printf "    %-22s %6d\n", "all", n }'
    # The same program started more than once with the same arguments (apt's own helpers included).
    echo "  identical program starts (same arguments) seen more than once:"
    grep -E 'execve\("[^"]*", .*\) = 0' "$1" | sed -E 's/^[0-9]+ +//; s/\], 0x[0-9a-f]+ .*//; s/^execve\("[^"]*", \[//' |
        sort | uniq -cd | sort -nr | head -n 8 | cut -c1-150 | sed 's/^/  /'
}

run_compliance() {
    local name=$1 dir=$out/$1
    if [ $regen = 1 ] || [ ! -f "$dir/manifest" ]; then
        echo "== generating $name"
        "$gen" "$out" "$name" >/dev/null
    fi
    local package app conf
    package=$(manifest_values "$dir" package)
    app=$(manifest_values "$dir" app)
    conf=$(manifest_values "$dir" conf)
    mapfile -t hosts < <(manifest_values "$dir" host)
    local files elves
    files=$(dpkg-deb -c "$app" | grep -vc '/$')
    elves=$(dpkg-deb -c "$app" | awk '$6 !~ /\/$/ && $6 ~ /\/usr\/bin\/|\.so/' | wc -l)
    echo "== $name: $package, $files files, $elves programs and libraries, ${#hosts[@]} providers on the host"
    for deb in "${hosts[@]}" "$app"; do installed=("$(dpkg-deb -f "$deb" Package)" "${installed[@]}"); done
    flock "$host_lock" dpkg -i "${hosts[@]}" "$app" >/dev/null

    # The target's index kept between runs starts empty, so that the first run fetches it whole.
    local index=$dir/target-index http_log=$dir/http.log
    rm -rf "$index"
    if [ $http = 1 ]; then
        local port list
        serve_repo "$dir/repo" "$http_log"
        list=$(ls "$conf"/apt_config/*.list | head -n1)
        conf=$dir/conf-http/symdiff
        mkdir -p "$conf/apt_config"
        echo "deb [trusted=yes] http://127.0.0.1:$port ./" >"$conf/apt_config/$(basename "$list")"
    fi

    local run
    for run in $(seq 1 "$repeats"); do
        local work=$dir/run$run served=1
        [ $http = 0 ] || served=$(($(wc -l <"$http_log") + 1))
        rm -rf "$work"; mkdir -p "$work"
        echo "-- $name run $run of $repeats (in $work)"
        (cd "$work" && APPCHECK_CONF_ROOT=$conf APPCHECK_TARGET_CACHE=$index "$rusage" "$work/rusage" \
            "$main" -p "$app" -os-runable uos-1060 -os-to-check norvix-b -S -l debug </dev/null \
            >"$work/console" 2>&1) || echo "  appcheck_main failed; see $work/console"
        print_rusage "$work/rusage"
        summarise_log "$(ls "$work"/ComplianceCheckResult/log/vrm.*.log | head -n1)"
        [ $http = 0 ] || fetched_since "$http_log" "$served" "$dir/repo"
        if [ $use_strace = 1 ]; then
            local traced=$dir/strace$run
            rm -rf "$traced"; mkdir -p "$traced"
            (cd "$traced" && APPCHECK_CONF_ROOT=$conf APPCHECK_TARGET_CACHE=$index strace -f -qq -s 4096 -e trace=execve -e signal=none \
                -o "$traced/trace" "$main" -p "$app" -os-runable uos-1060 -os-to-check norvix-b -S \
                -l debug </dev/null >"$traced/console" 2>&1) || true
            echo "  programs started, counted with strace in a separate run:"
            strace_counts "$traced/trace"
        fi
    done
    purge_all
    stop_server
}

run_abi() {
    local dir=$out/abi
    if [ $regen = 1 ] || [ ! -d "$dir/old" ]; then
        echo "== generating abi"
        "$gen" "$out" abi >/dev/null
    fi
    local work=$out/abi-run
    rm -rf "$work"; mkdir -p "$work"
    echo "== abi: $(dpkg-deb -f "$(ls "$dir"/old/*.deb)" Package), two versions of a library with 400 functions"
    (cd "$work" && "$rusage" "$work/rusage" "$main" -abi-check -old-version "$dir/old" \
        -new-version "$dir/new" -l debug </dev/null >"$work/console" 2>&1) ||
        echo "  appcheck_main failed; see $work/console"
    print_rusage "$work/rusage"
    summarise_log "$(ls "$work"/UpgradeCheckResult/log/vrm.*.log | head -n1)"
}

for name in "${workloads[@]}"; do run_compliance "$name"; done
[ $abi = 0 ] || run_abi
