// Drives the official MCP TypeScript SDK client against a server and prints what it saw as one
// JSON line on standard output, for the C++ tests to check.
//
//   node mcp_client_probe.mjs <url> <streamable|sse> [--header Name=Value]... [--call tool] [--args JSON]
//
// Exits non-zero with the error on standard error when the client fails.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";

const [url, kind, ...rest] = process.argv.slice(2);
const headers = {};
let call = null;
let args = {};
for (let i = 0; i < rest.length; i++) {
  if (rest[i] === "--header") {
    const [name, ...value] = rest[++i].split("=");
    headers[name] = value.join("=");
  } else if (rest[i] === "--call") {
    call = rest[++i];
  } else if (rest[i] === "--args") {
    args = JSON.parse(rest[++i]);
  }
}

const timer = setTimeout(() => {
  console.error("probe timed out");
  process.exit(3);
}, 20000);

const requestInit = { headers };
const transport =
  kind === "sse"
    ? new SSEClientTransport(new URL(url), {
        requestInit,
        eventSourceInit: {
          fetch: (u, init) => fetch(u, { ...init, headers: { ...(init?.headers ?? {}), ...headers } }),
        },
      })
    : new StreamableHTTPClientTransport(new URL(url), { requestInit });

const client = new Client({ name: "kivo-probe", version: "1.0.0" });
try {
  await client.connect(transport);
  const tools = await client.listTools();
  const out = {
    serverVersion: client.getServerVersion(),
    protocolVersion: transport.protocolVersion ?? null,
    sessionId: transport.sessionId ?? null,
    tools: tools.tools.map((t) => t.name),
  };
  if (call) out.call = await client.callTool({ name: call, arguments: args });
  console.log(JSON.stringify(out));
  await client.close();
  clearTimeout(timer);
  process.exit(0);
} catch (e) {
  console.error(String(e?.stack ?? e));
  process.exit(2);
}
