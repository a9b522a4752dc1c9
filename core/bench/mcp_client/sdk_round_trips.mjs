// The baseline of the stdio round-trip benchmark: the MCP SDK's own TypeScript client against the
// same server, with the same calls and concurrency. Prints one JSON line:
// {"seconds":[...], "client_cpu_s":x, "server_cpu_s":x, "server_reads":n, "server_writes":n}: the
// wall time of each round of `count` calls, then, over the measured rounds together, the CPU time
// of this client and of the server and the server's read and write system calls.
//
//   node sdk_round_trips.mjs <npm dir> <server script> <concurrency> <count> <rounds>
import { pathToFileURL } from "node:url";
import path from "node:path";
import fs from "node:fs";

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

// CPU seconds (user + system, all threads) and read/write system calls of process `pid`.
function usage(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const io = Object.fromEntries(
    fs.readFileSync(`/proc/${pid}/io`, "utf8").trim().split("\n").map((l) => l.split(": ").map((x, i) => (i ? Number(x) : x))));
  return { cpu: (Number(fields[11]) + Number(fields[12])) / 100, reads: io.syscr, writes: io.syscw };
}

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
const server0 = usage(transport.pid);
const client0 = process.cpuUsage();
for (let i = 0; i < rounds; i++) seconds.push(await round());
const client1 = process.cpuUsage(client0);
const server1 = usage(transport.pid);
console.log(JSON.stringify({
  seconds,
  client_cpu_s: (client1.user + client1.system) / 1e6,
  server_cpu_s: server1.cpu - server0.cpu,
  server_reads: server1.reads - server0.reads,
  server_writes: server1.writes - server0.writes,
}));
await client.close();
process.exit(0);
