#!/usr/bin/env bash
# The fake provider program prints its port and answers plain and streamed
# calls in the wire formats, always with the same reply.
set -uo pipefail
FAKE=$1
OUT=$(mktemp)
"$FAKE" --chunk-delay-ms 0 --chunks 4 >"$OUT" 2>/dev/null &
PID=$!
trap 'kill $PID 2>/dev/null; wait 2>/dev/null; rm -f "$OUT"' EXIT
for _ in $(seq 50); do [ -s "$OUT" ] && break; sleep 0.1; done
PORT=$(head -1 "$OUT")
BASE="http://127.0.0.1:$PORT"
fail=0
expect() { # expect <name> <haystack> <needle>
  if grep -qF -- "$3" <<<"$2"; then echo "ok   $1"; else echo "FAIL $1: no '$3' in: $2"; fail=1; fi
}
[[ "$PORT" =~ ^[0-9]+$ ]] || { echo "FAIL no port printed"; exit 1; }
chat='{"model":"m","messages":[{"role":"user","content":"hi"}]}'
plain=$(curl -s "$BASE/v1/chat/completions" -H 'Content-Type: application/json' -d "$chat")
expect "plain chat completion" "$plain" '"content":"## Fake provider draft'
streamed=$(curl -sN "$BASE/v1/chat/completions" -H 'Content-Type: application/json' -d "${chat%\}},\"stream\":true}")
expect "streamed chat completion" "$streamed" 'data: [DONE]'
[ "$(grep -c '"delta"' <<<"$streamed")" -ge 4 ] && echo "ok   four text pieces" || { echo "FAIL fewer than four pieces"; fail=1; }
gemini=$(curl -s "$BASE/v1beta/models/g:streamGenerateContent?alt=sse" -d '{"contents":[{"role":"user","parts":[{"text":"hi"}]}]}')
expect "streamed Gemini reply" "$gemini" '"text":"'
anthropic=$(curl -s "$BASE/v1/messages" -d '{"messages":[{"role":"user","content":"hi"}]}')
expect "plain Anthropic reply" "$anthropic" 'Fake provider draft'
# A tool-calling model: the three calls in one turn, then the closing text once their results are back.
ask='{"role":"user","content":"Make a PDF report, a chart and a spreadsheet of our sales"}'
tools='"tools":[{"type":"function","function":{"name":"document_generate","parameters":{"type":"object"}}}]'
called=$(curl -s "$BASE/v1/chat/completions" -d "{\"model\":\"m\",\"messages\":[$ask],$tools}")
for name in document_generate chart_generate xlsx_generate; do expect "chat tool call $name" "$called" "\"name\":\"$name\""; done
expect "chat tool turn finishes for tools" "$called" '"finish_reason":"tool_calls"'
closed=$(curl -s "$BASE/v1/chat/completions" -d "{\"model\":\"m\",\"messages\":[$ask,{\"role\":\"tool\",\"tool_call_id\":\"call-report\",\"content\":\"{}\"}],$tools}")
expect "chat closing text after the results" "$closed" 'The report, the chart and the spreadsheet are made.'
[[ "$closed" != *tool_calls\"* ]] && echo "ok   no calls after the results" || { echo "FAIL calls after the results: $closed"; fail=1; }
gtools='"tools":[{"functionDeclarations":[{"name":"chart_generate"}]}]'
gcalled=$(curl -s "$BASE/v1beta/models/g:generateContent?key=k" -d "{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"Make a PDF report, a chart and a spreadsheet\"}]}],$gtools}")
expect "Gemini function call" "$gcalled" '"functionCall"'
expect "Gemini chart arguments" "$gcalled" '"chartType":"bar"'
untooled=$(curl -s "$BASE/v1/chat/completions" -d "{\"model\":\"m\",\"messages\":[$ask]}")
expect "the same prompt without tools gets the plain reply" "$untooled" 'Fake provider draft'
# A broken provider: a redirect elsewhere and text that is not UTF-8.
OUT2=$(mktemp)
"$FAKE" --misbehave redirect --redirect-to http://localhost:9/x >"$OUT2" 2>/dev/null &
PID2=$!
trap 'kill $PID $PID2 2>/dev/null; wait 2>/dev/null; rm -f "$OUT" "$OUT2"' EXIT
for _ in $(seq 50); do [ -s "$OUT2" ] && break; sleep 0.1; done
redirect=$(curl -si "http://127.0.0.1:$(head -1 "$OUT2")/v1/chat/completions" -d "$chat")
expect "redirect mode" "$redirect" 'Location: http://localhost:9/x'
kill $PID2 2>/dev/null; wait $PID2 2>/dev/null
: >"$OUT2"
"$FAKE" --misbehave bad-utf8 >"$OUT2" 2>/dev/null &
PID2=$!
for _ in $(seq 50); do [ -s "$OUT2" ] && break; sleep 0.1; done
bad=$(curl -s "http://127.0.0.1:$(head -1 "$OUT2")/v1/chat/completions" -d "$chat" | od -An -tx1 | tr -d ' \n')
expect "bad-utf8 mode" "$bad" '636166e9'
exit $fail
