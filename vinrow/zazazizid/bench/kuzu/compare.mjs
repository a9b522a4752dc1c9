// Runs the C++ life-graph bench (ours and SQLite) and, when the kuzu package is installed here,
// life_graph_kuzu.mjs, then prints one table per size: each case's p50 on the three stores and
// ours/SQLite, ours/Kuzu (below 1: ours is faster or smaller).
// Usage: node compare.mjs [--bench PATH] [sizes...] [-- extra options of the C++ bench]
// PATH defaults to build/vinrow/zazazizid/bench_zazazizid_session_life_graph_bench under the
// source tree; sizes default to 10000 100000 (1000000 runs too when named: it sets
// KIVO_BENCH_MILLION=1 for the C++ bench). With KIVO_BENCH_NO_INDEX=1 the C++ bench's label scans
// run without the property index Kuzu's side has no counterpart of.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const dash = argv.indexOf("--");
const own = dash < 0 ? argv : argv.slice(0, dash);
const extra = dash < 0 ? ["--benchmark_min_time=0.2"] : argv.slice(dash + 1);
let bench = path.resolve(here, "../../../../build/vinrow/zazazizid/bench_zazazizid_session_life_graph_bench");
const sizes = [];
for (let i = 0; i < own.length; i++)
  if (own[i] === "--bench") bench = path.resolve(own[++i]);
  else sizes.push(Number(own[i]));
if (!sizes.length) sizes.push(10000, 100000);

// Table rows: the label, the case name in both benches, and how its figure is read.
const ROWS = [
  ["lookup by id", "LookupById"],
  ["label scan, two conditions", "LabelScanFilter"],
  ["1-hop", "OneHop"],
  ["2-hop", "TwoHop"],
  ["reach within 3 hops", "ReachWithin3"],
  ["one kind ORDER BY ... LIMIT 10", "LabelOrderByLimit10"],
  ["count per kind", "CountPerKind"],
  ["count per status", "CountPerStatus"],
  ["count per status length", "CountPerStatusLength"],
  ["insert node", "InsertNode"],
  ["insert edge", "InsertEdgeById"],
  ["10,000 inserts, one transaction", "InsertTransaction10k"],
  ["open + first lookup, new process", "NewProcessOpenLookup"],
  ["the same, the store open nowhere else", "NewProcessOpenLookupAlone"],
  ["peak RSS, new process after it", "rss", "size"],
  ["peak RSS, the same alone", "rssAlone", "size"],
  ["store size as built", "store", "size"],
];

// Ours and SQLite: p50 per case (us), the new process's peak resident memory and the store sizes
// (bytes), per size.
function runOurs() {
  const cases = ROWS.filter((r) => r.length === 2).map((r) => r[1]).join("|");
  const filter = `^BM_(${cases})_(Engine|SQLite)/(${sizes.join("|")})(/|$)`;
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zz_life_compare_")), "bench.json");
  const env = sizes.some((n) => n > 100000) ? { ...process.env, KIVO_BENCH_MILLION: "1" } : process.env;
  const text = execFileSync(bench, [`--benchmark_filter=${filter}`, `--benchmark_out=${out}`, "--benchmark_out_format=json", ...extra],
                            { encoding: "utf8", env, stdio: ["ignore", "pipe", "inherit"], maxBuffer: 1 << 26 });
  process.stderr.write(text);
  const res = { engine: {}, sqlite: {} };
  for (const b of JSON.parse(fs.readFileSync(out, "utf8")).benchmarks) {
    const m = /^BM_(\w+)_(Engine|SQLite)\/(\d+)/.exec(b.name);
    if (!m || b.error_occurred) continue;
    const side = (res[m[2] === "Engine" ? "engine" : "sqlite"][m[3]] ??= {});
    side[m[1]] = b.p50_us;
    if (m[1] === "NewProcessOpenLookup") side.rss = b.lookup_rss_MiB * 1048576;
    if (m[1] === "NewProcessOpenLookupAlone") side.rssAlone = b.lookup_rss_MiB * 1048576;
  }
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  for (const m of text.matchAll(/store size at (\d+) nodes: engine ([\d.]+) MiB, SQLite ([\d.]+) MiB \([\d.]+x\) as built/g)) {
    (res.engine[m[1]] ??= {}).store = Number(m[2]) * 1048576;
    (res.sqlite[m[1]] ??= {}).store = Number(m[3]) * 1048576;
  }
  const peak = /peak resident memory: ([\d.]+) MiB/.exec(text);
  res.peak = peak ? `${peak[1]} MiB (ours and SQLite, all sizes)` : "";
  return res;
}

function runKuzu() {
  try {
    createRequire(path.join(here, "package.json")).resolve("kuzu");
  } catch {
    return null;
  }
  // Its figures are taken when its last line is whole, however the process ended.
  const run = spawnSync(process.execPath, [path.join(here, "life_graph_kuzu.mjs"), "--json", ...sizes.map(String)],
                        { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"], maxBuffer: 1 << 26 });
  let all;
  try {
    all = JSON.parse(run.stdout.trim().split("\n").pop());
  } catch {
    throw new Error(`life_graph_kuzu.mjs gave no figures (exit ${run.status ?? run.signal})`);
  }
  const res = {};
  for (const [n, r] of Object.entries(all))
    res[n] = { ...r, rss: r.NewProcessPeakRssKiB * 1024, rssAlone: r.NewProcessPeakRssKiB * 1024, store: r.StoreBytes };
  res.peak = Object.entries(all).map(([n, r]) => `${(r.ProcessPeakRssKiB / 1024).toFixed(1)} MiB at ${n}`).join(", ") + " (a process per size, Node included)";
  return res;
}

const time = (us) => (us == null ? "" : us >= 10000 ? `${(us / 1000).toFixed(1)} ms` : us >= 1000 ? `${(us / 1000).toFixed(2)} ms` : `${us.toFixed(1)} us`);
const size = (b) => (b == null ? "" : `${(b / 1048576).toFixed(1)} MiB`);
const ratio = (a, b) => (a == null || b == null || !b ? "" : `${(a / b).toFixed(a / b < 0.1 ? 3 : 2)}x`);

const ours = runOurs();
const kuzu = runKuzu();
for (const n of sizes) {
  const e = ours.engine[n] ?? {}, s = ours.sqlite[n] ?? {}, k = kuzu?.[n] ?? {};
  const table = [["case", "ours p50", "SQLite p50", "Kuzu p50", "ours/SQLite", "ours/Kuzu"]];
  for (const [label, key, kind] of ROWS) {
    const show = kind === "size" ? size : time;
    table.push([label, show(e[key]), show(s[key]), show(k[key]), ratio(e[key], s[key]), ratio(e[key], k[key])]);
  }
  const widths = table[0].map((_, c) => Math.max(...table.map((r) => r[c].length)));
  console.log(`\n${n} nodes, ${n * 5} edges drawn (below 1x: ours is faster or smaller)`);
  for (const [i, r] of table.entries()) {
    console.log(r.map((x, c) => (c === 0 ? x.padEnd(widths[c]) : x.padStart(widths[c]))).join("  "));
    if (i === 0) console.log(widths.map((w) => "-".repeat(w)).join("  "));
  }
}
console.log(`\npeak resident memory of each bench process: ours ${ours.peak}; Kuzu ${kuzu ? kuzu.peak : "not run"}`);
if (!kuzu) console.log(`Kuzu is not installed: cd ${here} && npm install (the kuzu package, 0.11.3), then run this again.`);
