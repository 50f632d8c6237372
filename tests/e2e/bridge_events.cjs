// An outside agent's event-stream reader: follows the bridge's "/v1/events"
// and appends the JSON of every event, one per line, to a file. Ends after the
// given number of seconds or when the stream ends.
//   node bridge_events.cjs <url> <token> <output file> <seconds>
const http = require("http");
const fs = require("fs");

const [url, token, output, seconds] = process.argv.slice(2);
const out = fs.openSync(output, "a");
const request = http.get(url + "/v1/events", { headers: { Authorization: "Bearer " + token } }, (response) => {
  fs.writeSync(out, JSON.stringify({ stream: response.statusCode, type: response.headers["content-type"] }) + "\n");
  let pending = "";
  response.setEncoding("utf8");
  response.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n\n")) >= 0) {
      const block = pending.slice(0, end);
      pending = pending.slice(end + 2);
      for (const line of block.split("\n"))
        if (line.startsWith("data: ")) fs.writeSync(out, line.slice(6) + "\n");
    }
  });
  response.on("end", () => process.exit(0));
});
request.on("error", (error) => {
  fs.writeSync(out, JSON.stringify({ streamError: String(error) }) + "\n");
  process.exit(1);
});
setTimeout(() => process.exit(0), Number(seconds) * 1000);
