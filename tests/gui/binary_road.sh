#!/usr/bin/env bash
# The built vtcopy executable on an X display (run it under xvfb-run), driven from outside
# with xdotool the way a user drives it by keyboard, against the SQL Server stand-in:
#   start → login window; a good login → main window; a failed listing's boxes and a copy run
#   leave the program running; 重注册 by Alt+S, R and by the mouse → login window, still
#   running seconds later; logins into other pairs with the server and password the re-login
#   wrote back; 退出(&X) → the program ends with exit code 0. Then 退出 on the login window.
# Usage: xvfb-run -a binary_road.sh <vtcopy executable>   (KEEP=1 keeps the stand-in's log)
set -euo pipefail
vtcopy=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
sim=$root/tools/sqlserver-sim
work=$(mktemp -d)
password=Sa_Road_8
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- windows on the display:" >&2
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        xdotool getwindowname "$w" >&2 || true
    done
    exit 1
}
step() { echo "-- $*"; }

echo "[]" >"$work/faults.json"
python3 "$sim/make_fixture.py" --out "$work/data" --edge-cases --sa-password "$password" >/dev/null
python3 "$sim/sqlserver_sim.py" --data "$work/data" --port 0 --port-file "$work/port" \
    --log "$work/statements.log" --faults "$work/faults.json" >"$work/ready" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/ready" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$work/ready" || fail "the stand-in did not start: $(cat "$work/sim.err")"
server="127.0.0.1,$(cat "$work/port")"

# The one visible window whose title is exactly $1, waited for.
window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    return 1
}
gone() {
    for _ in $(seq 100); do
        [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ] && return 0
        sleep 0.1
    done
    return 1
}
running() { kill -0 "$app" 2>/dev/null; }
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
typed() { xdotool type --delay 30 "$1"; sleep 0.2; }
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || true; sleep 0.2; }
# Waits for the program to end; prints its exit code.
ended() {
    for _ in $(seq 100); do
        running || break
        sleep 0.1
    done
    running && return 1
    local code=0
    wait "$app" || code=$?
    echo "$code"
}
logged_in_to() { grep -c "$1.LOGIN.user=sa ok" "$work/statements.log" || true; }

start() {
    QT_QPA_PLATFORM=xcb "$vtcopy" >"$work/vtcopy.out" 2>&1 &
    app=$!
    pids+=("$app")
    login=$(window "登录") || fail "no login window"
    focus "$login"
}

step "start: login window"
start

step "wrong password: the listing's two boxes, answered by Enter"
typed "$server"
keys Return
typed "wrong"
keys Return
box=$(window "信息提示") || fail "no listing box"
focus "$box"
keys Return
box=$(window "信息提示") || fail "no second listing box"
focus "$box"
keys Return
gone "信息提示" || fail "listing box stays"
sleep 1
running || fail "the program ended after the listing's boxes"

step "good login by keyboard: password, Enter, source, Enter, target, Enter, Enter"
focus "$login"
keys shift+Tab # from the source list back to the password, selected whole
typed "$password"
keys Return
keys Down Return # ACCSET_001_2026
keys Down Return # ACCSET_002_2026 (the target list leaves out the source)
keys KP_Enter    # 确定, pressed by Enter
main=$(window "模板复制") || fail "no main window after the login"
gone "登录" || fail "login window still open"
[ "$(logged_in_to ACCSET_001_2026)" -ge 1 ] || fail "the catalogue did not open ACCSET_001_2026"

step "copy run: > five times by Enter, 确定 by Enter, Yes, progress, the outcome box"
focus "$main"
keys shift+Tab                                    # from the module list round to >
keys Return Return Return Return Return           # five templates
keys shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab # < , <<, >>, 退出 … to 确定
# Each template takes a while, so that the progress window shows.
echo '[{"match": "^delete", "action": "delay", "ms": 300}]' >"$work/faults.json"
keys Return
box=$(window "提示信息") || fail "no confirmation box"
focus "$box"
keys Return # Yes is the default
progress=0
for _ in $(seq 100); do
    # The progress window carries the main window's caption.
    if [ "$(xdotool search --onlyvisible --name '^模板复制$' 2>/dev/null | wc -l)" -ge 2 ]; then
        progress=1
        break
    fi
    sleep 0.1
done
[ "$progress" = 1 ] || fail "no progress window"
running || fail "the program ended during the copy run"
box=$(window "提示信息") || fail "no outcome box"
echo "[]" >"$work/faults.json"
focus "$box"
keys Return
gone "提示信息" || fail "outcome box stays"
sleep 1
running || fail "the program ended after the copy run"
main=$(window "模板复制") || fail "main window gone after the copy run"
commits=$(grep -c "ACCSET_002_2026.SQL.COMMIT TRANSACTION" "$work/statements.log" || true)
[ "$commits" = 5 ] || fail "$commits templates committed, not 5"

step "重注册 by Alt+S, R: login window, still running after 4 seconds"
focus "$main"
keys alt+s
keys r
login=$(window "登录") || fail "no login window after the re-login"
gone "模板复制" || fail "main window still open"
sleep 4
running || fail "the program ended after the re-login"
window "登录" >/dev/null || fail "login window gone"

step "second login, into ACCSET_001_2026 → ACCSET_003_2026, with the server and password written back"
before=$(logged_in_to ACCSET_001_2026)
focus "$login"
keys Return Return # the written-back server and password list the account sets
keys Down Return
keys Down Down Return
keys Return
main=$(window "模板复制") || fail "no main window after the second login"
[ "$(logged_in_to ACCSET_001_2026)" -gt "$before" ] || fail "the catalogue did not open ACCSET_001_2026"

step "重注册 by the mouse: 系统(&S), then 重注册(&R)"
xdotool mousemove --window "$main" 20 8 click 1 # 系统(&S), the menu bar's first entry
menu=""
for _ in $(seq 50); do
    menu=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vx "$main" | head -n 1 || true)
    [ -n "$menu" ] && break
    sleep 0.1
done
[ -n "$menu" ] || fail "the menu did not open"
xdotool mousemove --window "$menu" 30 12 click 1 # its first entry, 重注册(&R)
login=$(window "登录") || fail "no login window after the re-login by mouse"
gone "模板复制" || fail "main window still open"
sleep 3
running || fail "the program ended after the re-login by mouse"

step "third login, into ACCSET_002_2026 → ACCSET_003_2026"
before=$(logged_in_to ACCSET_002_2026)
focus "$login"
keys Return Return
keys Down Down Return
keys Down Down Return
keys Return
main=$(window "模板复制") || fail "no main window after the second login"
[ "$(logged_in_to ACCSET_002_2026)" -gt "$before" ] || fail "the catalogue did not open ACCSET_002_2026"

step "退出(&X) by Alt+S, X: the program ends with code 0"
focus "$main"
keys alt+s
keys x
code=$(ended) || fail "the program did not end"
[ "$code" = 0 ] || fail "exit code $code"
echo "   exit code $code"

step "start again, 退出 on the login window by Tab to it and Enter"
start
keys shift+Tab # from the server box back round to 退出
keys Return
code=$(ended) || fail "the program did not end"
[ "$code" = 0 ] || fail "exit code $code"
echo "   exit code $code"

echo "PASS"
