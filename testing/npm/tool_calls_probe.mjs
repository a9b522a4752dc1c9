// Drives the official MCP TypeScript SDK client through a series of tool calls on one session and
// prints what it saw as one JSON line: the listed tools as the client parsed them, then each call's
// result, or the error the client raised (an answer its checks refused, such as structured content
// that does not match the tool's output schema).
//
//   node tool_calls_probe.mjs <url> '<JSON array of {"name", "arguments"}>'
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, callsText] = process.argv.slice(2);
const calls = JSON.parse(callsText ?? "[]");

const timer = setTimeout(() => {
  console.error("probe timed out");
  process.exit(3);
}, 20000);

const client = new Client({ name: "kivo-probe", version: "1.0.0" });
try {
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  const tools = await client.listTools();
  const results = [];
  for (const c of calls) {
    try {
      results.push({ result: await client.callTool({ name: c.name, arguments: c.arguments ?? {} }) });
    } catch (e) {
      results.push({ error: String(e?.message ?? e) });
    }
  }
  console.log(JSON.stringify({ tools: tools.tools, results }));
  await client.close();
  clearTimeout(timer);
  process.exit(0);
} catch (e) {
  console.error(String(e?.stack ?? e));
  process.exit(2);
}
