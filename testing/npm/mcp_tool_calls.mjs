// Drives the official MCP TypeScript SDK client through a list of tool calls on one session and
// prints what it saw as one JSON line: the listed tools and each call's result (or the error the
// client raised), for the C++ tests to check.
//
//   node mcp_tool_calls.mjs <url> <calls.json> [--header Name=Value]...
//
// calls.json holds an array of {"name": ..., "arguments": ...}; a call without "arguments" is sent
// without any. Exits non-zero with the error on standard error when the client fails to connect.
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, callsFile, ...rest] = process.argv.slice(2);
const headers = {};
for (let i = 0; i < rest.length; i++) {
  if (rest[i] === "--header") {
    const [name, ...value] = rest[++i].split("=");
    headers[name] = value.join("=");
  }
}
const calls = JSON.parse(readFileSync(callsFile, "utf8"));

const timer = setTimeout(() => {
  console.error("tool calls timed out");
  process.exit(3);
}, 50000);

const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name: "kivo-tool-calls", version: "1.0.0" });
try {
  await client.connect(transport);
  const tools = await client.listTools();
  const results = [];
  for (const call of calls) {
    try {
      const request = "arguments" in call ? { name: call.name, arguments: call.arguments } : { name: call.name };
      results.push(await client.callTool(request));
    } catch (e) {
      results.push({ thrown: String(e?.message ?? e) });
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
