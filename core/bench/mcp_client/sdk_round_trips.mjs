// The baseline of the stdio round-trip benchmark: the MCP SDK's own TypeScript client against the
// same server, with the same calls and concurrency. Prints one JSON line: {"seconds":[...]}, the
// wall time of each round of `count` calls.
//
//   node sdk_round_trips.mjs <npm dir> <server script> <concurrency> <count> <rounds>
import { pathToFileURL } from "node:url";
import path from "node:path";

const [npmDir, serverScript, concurrencyText, countText, roundsText] = process.argv.slice(2);
const sdk = (p) => pathToFileURL(path.join(npmDir, "node_modules/@modelcontextprotocol/sdk/dist/esm", p)).href;
const { Client } = await import(sdk("client/index.js"));
const { StdioClientTransport } = await import(sdk("client/stdio.js"));

const concurrency = Number(concurrencyText);
const count = Number(countText);
const rounds = Number(roundsText);

const transport = new StdioClientTransport({ command: process.execPath, args: [serverScript, "stdio"], stderr: "ignore" });
const client = new Client({ name: "kivo-bench", version: "1.0.0" });
await client.connect(transport);

async function round() {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      next++;
      await client.callTool({ name: "echo", arguments: { message: "ping" } });
    }
  };
  const start = process.hrtime.bigint();
  await Promise.all(Array.from({ length: concurrency }, worker));
  return Number(process.hrtime.bigint() - start) / 1e9;
}

await round();  // warm-up
const seconds = [];
for (let i = 0; i < rounds; i++) seconds.push(await round());
console.log(JSON.stringify({ seconds }));
await client.close();
process.exit(0);
