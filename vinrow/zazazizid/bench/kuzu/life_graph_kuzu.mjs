// The life-graph workload of bench/session/life_graph_bench.cpp on Kuzu (the kuzu npm package),
// for comparison: the same fixture shape (six node kinds, seven edge labels, five edges leaving
// each node) at 10,000 and 100,000 nodes, the same statements with parameters, p50/p99 latency and
// throughput per case. Each case's first result is checked against a plain in-memory model of the
// same data. Also: 10,000 inserts in one transaction, open + first lookup in a new process (its own
// time and peak resident memory), and the store's size on disk as built.
// Usage: npm install && node life_graph_kuzu.mjs [--json] [sizes...]
// --json prints one JSON object, {size: {case: p50 in us, ...}, ...} with the sizes in bytes and
// resident memory in KiB, on stdout; the readable lines go to stderr.
import kuzu from "kuzu";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const KINDS = ["ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT", "CATEGORY"];
const LABELS = ["DEPENDS_ON", "PART_OF", "RELATES_TO", "CAUSES", "MENTIONS", "BLOCKS", "FOLLOWS"];
const STATUS = ["open", "done", "waiting", "dropped"];
const EDGES_PER_NODE = 5;

// A small deterministic generator (xorshift64*), so every run builds the same data.
function rng(seed) {
  let s = BigInt(seed) || 1n;
  return () => {
    s ^= s >> 12n; s ^= (s << 25n) & 0xffffffffffffffffn; s ^= s >> 27n;
    return Number(((s * 0x2545f4914f6cdd1dn) & 0xffffffffffffffffn) >> 33n);
  };
}

function fixture(n) {
  const next = rng(29);
  const nodes = [];
  for (let i = 0; i < n; i++)
    nodes.push({ id: `n${i}`, kind: KINDS[i % 6], name: `item ${i}`, status: STATUS[next() % 4], priority: next() % 10 });
  const edges = [];
  const seen = new Set();
  for (let i = 0; i < n; i++)
    for (let k = 0; k < EDGES_PER_NODE; k++) {
      const dst = `n${next() % n}`, label = LABELS[next() % 7], key = `n${i}|${dst}|${label}`;
      if (seen.has(key)) continue;  // one edge per (from, to, label), as the engine keeps them
      seen.add(key);
      edges.push({ src: `n${i}`, dst, label });
    }
  return { nodes, edges };
}

const json = process.argv.includes("--json");
const log = json ? console.error : console.log;
// Per size, each case's p50 (us) and the other figures, for --json.
const results = {};
const record = (n, name, value) => ((results[n] ??= {})[name] = value);

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
function report(name, n, us) {
  us.sort((a, b) => a - b);
  const mean = us.reduce((a, b) => a + b, 0) / us.length;
  record(n, name, pct(us, 50));
  log(`${name}/${n}`.padEnd(34), `mean ${mean.toFixed(1)} us`.padEnd(20), `p50 ${pct(us, 50).toFixed(1)} us`.padEnd(18),
              `p99 ${pct(us, 99).toFixed(1)} us`.padEnd(18), `${(1e6 / mean).toFixed(1)}/s`, `(${us.length} runs)`);
}
async function time(name, n, runs, fn) {
  const us = [];
  for (let i = 0; i < runs; i++) {
    const t = process.hrtime.bigint();
    await fn(i);
    us.push(Number(process.hrtime.bigint() - t) / 1000);
  }
  report(name, n, us);
}
const same = (a, b, what) => {
  const x = [...a].sort().join("\n"), y = [...b].sort().join("\n");
  if (x !== y) throw new Error(`${what}: results differ (${a.length} vs ${b.length} rows)`);
};

async function run(n) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zz_kuzu_bench_"));
  const { nodes, edges } = fixture(n);
  const csvNodes = path.join(dir, "nodes.csv");
  fs.writeFileSync(csvNodes, nodes.map((x) => `${x.id},${x.kind},${x.name},${x.status},${x.priority}`).join("\n") + "\n");
  const dbPath = path.join(dir, "db");
  let db = new kuzu.Database(dbPath);
  let c = new kuzu.Connection(db);
  await c.query("CREATE NODE TABLE Node(id STRING, kind STRING, name STRING, status STRING, priority INT64, PRIMARY KEY(id))");
  for (const l of LABELS) await c.query(`CREATE REL TABLE ${l}(FROM Node TO Node, n INT64)`);
  await c.query(`COPY Node FROM '${csvNodes}' (header=false)`);
  for (const l of LABELS) {
    const file = path.join(dir, `${l}.csv`);
    fs.writeFileSync(file, edges.filter((e) => e.label === l).map((e) => `${e.src},${e.dst},0`).join("\n") + "\n");
    await c.query(`COPY ${l} FROM '${file}' (header=false)`);
  }
  // The size as built, with everything written to the database file, as the C++ bench measures its
  // stores before any write case.
  await c.query("CHECKPOINT");
  record(n, "StoreBytes", storeBytes(dbPath));
  log(`store size at ${n} nodes: Kuzu ${(storeBytes(dbPath) / 1048576).toFixed(1)} MiB as built`);
  const byId = new Map(nodes.map((x) => [x.id, x]));
  const out = new Map();
  for (const e of edges) (out.get(e.src) ?? out.set(e.src, []).get(e.src)).push(e.dst);
  // The distinct nodes at the end of a walk of 1 to `depth` edges from `id`.
  const reach = (id, depth) => {
    const found = new Set();
    let frontier = [id];
    for (let d = 0; d < depth; d++) {
      const next = [];
      for (const x of frontier)
        for (const y of out.get(x) ?? [])
          if (!found.has(y)) { found.add(y); next.push(y); }
      frontier = next;
    }
    return [...found];
  };
  const pick = (i) => `n${(i * 7919) % n}`;
  const action = (i) => `n${Math.floor(((i * 7919) % n) / 6) * 6}`;
  const prepared = new Map();
  const q = async (text, params = {}) => {
    if (!prepared.has(text)) prepared.set(text, await c.prepare(text));
    const r = await c.execute(prepared.get(text), params);
    return (await r.getAll()).map((row) => Object.values(row).map(String).join("|"));
  };
  const READS = 300, WRITES = 100;
  const cases = [
    ["LookupById", "MATCH (n:Node) WHERE n.id = $id AND n.kind = 'ACTION' RETURN n.name", (i) => ({ id: action(i) }),
     (p) => [byId.get(p.id).name]],
    ["LabelScanFilter", "MATCH (n:Node) WHERE n.kind = 'EVENT' AND n.priority = 7 AND n.status = 'open' RETURN n.id", () => ({}),
     () => nodes.filter((x) => x.kind === "EVENT" && x.priority === 7 && x.status === "open").map((x) => x.id)],
    ["OneHop", "MATCH (a:Node)-[]->(b:Node) WHERE a.id = $id RETURN b.id", (i) => ({ id: pick(i) }), (p) => out.get(p.id) ?? []],
    ["TwoHop", "MATCH (a:Node)-[]->(b:Node)-[]->(c:Node) WHERE a.id = $id RETURN c.id", (i) => ({ id: pick(i) }),
     (p) => (out.get(p.id) ?? []).flatMap((b) => out.get(b) ?? [])],
    ["ReachWithin3", "MATCH (a:Node)-[*1..3]->(b:Node) WHERE a.id = $id RETURN DISTINCT b.id", (i) => ({ id: pick(i) }),
     (p) => reach(p.id, 3)],
    // One kind through the kind property, newest names first.
    ["LabelOrderByLimit10", "MATCH (n:Node) WHERE n.kind = 'EVENT' RETURN n.id ORDER BY n.name DESC LIMIT 10", () => ({}),
     () => nodes.filter((x) => x.kind === "EVENT").sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0)).slice(0, 10).map((x) => x.id)],
    ["CountPerKind", "MATCH (n:Node) RETURN n.kind, count(n)", () => ({}),
     () => KINDS.map((k) => `${k}|${nodes.filter((x) => x.kind === k).length}`)],
    // Grouped by a property, and by an expression of one.
    ["CountPerStatus", "MATCH (n:Node) RETURN n.status, count(n)", () => ({}),
     () => STATUS.map((k) => `${k}|${nodes.filter((x) => x.status === k).length}`).filter((r) => !r.endsWith("|0"))],
    ["CountPerStatusLength", "MATCH (n:Node) RETURN size(n.status), count(n)", () => ({}),
     () => [...new Set(nodes.map((x) => x.status.length))].map((l) => `${l}|${nodes.filter((x) => x.status.length === l).length}`)],
  ];
  for (const [name, text, params, model] of cases) {
    same(await q(text, params(1)), model(params(1)), name);
    await time(name, n, READS, (i) => q(text, params(i + 1)));
  }
  let fresh = 0;
  await time("InsertNode", n, WRITES, () =>
    q("CREATE (:Node {id: $id, kind: 'ACTION', name: $name, status: 'open', priority: 1})", { id: `new${++fresh}`, name: `task ${fresh}` }));
  await time("InsertEdgeById", n, WRITES, (i) =>
    q("MATCH (a:Node), (b:Node) WHERE a.id = $a AND b.id = $b CREATE (a)-[:RELATES_TO {n: $n}]->(b)", { a: pick(i + 1), b: pick((i + 1) * 31 + 5), n: i }));
  await time("SetById", n, WRITES, (i) => q("MATCH (n:Node) WHERE n.id = $id SET n.status = $s", { id: pick(i + 1), s: STATUS[i % 4] }));
  const gone = [];
  for (let i = 0; i < WRITES; i++) {
    gone.push(`gone${i}`);
    await q("CREATE (:Node {id: $id, kind: 'ACTION', name: 'x'})", { id: `gone${i}` });
    await q("MATCH (a:Node), (b:Node) WHERE a.id = 'n1' AND b.id = $id CREATE (a)-[:BLOCKS {n: 0}]->(b)", { id: `gone${i}` });
  }
  await time("DetachDeleteById", n, WRITES, (i) => q("MATCH (n:Node) WHERE n.id = $id DETACH DELETE n", { id: gone[i] }));
  // 10,000 inserts in one transaction: each run is one transaction, one commit.
  const INSERTS_PER_TRANSACTION = 10000;
  let txn = 0;
  await time("InsertTransaction10k", n, 3, async () => {
    await c.query("BEGIN TRANSACTION");
    for (let k = 0; k < INSERTS_PER_TRANSACTION; k++, txn++)
      await q("CREATE (:Node {id: $id, kind: 'ACTION', name: $name, status: 'open', priority: 1})", { id: `txn${txn}`, name: `task txn${txn}` });
    await c.query("COMMIT");
  });
  same(await q("MATCH (n:Node) WHERE n.id STARTS WITH 'txn' RETURN count(n)"), [String(txn)], "InsertTransaction10k");
  // Statements, then the connection, then the database: closed in that order, none is left for
  // the garbage collector to free after the database it belongs to.
  prepared.clear();
  await c.close();
  await db.close();
  c = db = null;
  await time("ColdOpen", n, 5, async () => {
    const d = new kuzu.Database(dbPath);
    const cc = new kuzu.Connection(d);
    const r = await cc.query("MATCH (n:Node) WHERE n.id = 'n6' RETURN n.name");
    if ((await r.getAll()).length !== 1) throw new Error("cold lookup");
    r.close();
    await cc.close();
    await d.close();
  });
  // Open + first lookup in a new process: the child times itself from before the open, after
  // Node and the package are loaded (as the C++ bench's child times itself once running), and
  // reports its peak resident memory then.
  const child = [];
  for (let i = 0; i < 5; i++)
    child.push(JSON.parse(execFileSync(process.execPath, [fileURLToPath(import.meta.url), "--cold-child", dbPath], { encoding: "utf8" })));
  report("NewProcessOpenLookup", n, child.map((x) => x.us));
  // Nothing else has the database open then: the same figure stands for an open alone.
  record(n, "NewProcessOpenLookupAlone", results[n].NewProcessOpenLookup);
  record(n, "NewProcessPeakRssKiB", child[child.length - 1].rssKiB);
  log(`new process after open + first lookup at ${n} nodes: peak resident ${(child[child.length - 1].rssKiB / 1024).toFixed(1)} MiB`);
  record(n, "ProcessPeakRssKiB", statusKiB("VmHWM"));
  fs.rmSync(dir, { recursive: true, force: true });
}

// A figure of /proc/self/status, in KiB.
function statusKiB(field) {
  const line = fs.readFileSync("/proc/self/status", "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return line ? parseFloat(line.slice(field.length + 1)) : 0;
}

// Bytes of the database: its file (or folder) and its write-ahead log.
function storeBytes(p) {
  let total = 0;
  for (const f of [p, `${p}.wal`]) {
    if (!fs.existsSync(f)) continue;
    const st = fs.statSync(f);
    if (st.isFile()) total += st.size;
    else for (const e of fs.readdirSync(f, { recursive: true })) {
      const s = fs.statSync(path.join(f, e));
      if (s.isFile()) total += s.size;
    }
  }
  return total;
}

async function coldChild(dbPath) {
  const t = process.hrtime.bigint();
  const d = new kuzu.Database(dbPath);
  const cc = new kuzu.Connection(d);
  const r = await cc.query("MATCH (n:Node) WHERE n.id = 'n6' AND n.kind = 'ACTION' RETURN n.name");
  if ((await r.getAll()).length !== 1) throw new Error("cold lookup");
  const us = Number(process.hrtime.bigint() - t) / 1000;
  process.stdout.write(JSON.stringify({ us, rssKiB: statusKiB("VmHWM") }) + "\n");
  process.exit(0);  // the report is out; the process's end is not part of it
}

const args = process.argv.slice(2);
if (args[0] === "--cold-child") await coldChild(args[1]);
else {
  const given = args.filter((a) => a !== "--json").map(Number);
  const sizes = given.length ? given : [10000, 100000];
  if (sizes.length === 1) {
    await run(sizes[0]);
    log(`peak resident memory: ${(statusKiB("VmHWM") / 1024).toFixed(1)} MiB`);
  } else {
    // Each size in a process of its own: the package can crash when a second database is opened
    // in a process that has closed one, and each size's peak memory is then its own.
    for (const n of sizes) {
      const one = spawnSync(process.execPath, [fileURLToPath(import.meta.url), ...(json ? ["--json"] : []), String(n)],
                            { encoding: "utf8", stdio: ["ignore", json ? "pipe" : "inherit", "inherit"], maxBuffer: 1 << 26 });
      if (json) Object.assign(results, JSON.parse(one.stdout.trim().split("\n").pop()));
      if (one.status !== 0) throw new Error(`size ${n}: exit ${one.status ?? one.signal}`);
    }
  }
  if (json) console.log(JSON.stringify(results));
  process.exit(0);  // the package can crash while Node tears it down after the last database is closed
}
