// The life-graph workload of bench/session/life_graph_bench.cpp on Kuzu (the kuzu npm package),
// for comparison: the same fixture shape (six node kinds, seven edge labels, five edges leaving
// each node) at 10,000 and 100,000 nodes, the same statements with parameters, p50/p99 latency and
// throughput per case. Each case's first result is checked against a plain in-memory model of the
// same data. Usage: npm install && node life_graph_kuzu.mjs [sizes...]
import kuzu from "kuzu";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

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

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
function report(name, n, us) {
  us.sort((a, b) => a - b);
  const mean = us.reduce((a, b) => a + b, 0) / us.length;
  console.log(`${name}/${n}`.padEnd(34), `mean ${mean.toFixed(1)} us`.padEnd(20), `p50 ${pct(us, 50).toFixed(1)} us`.padEnd(18),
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
  const byId = new Map(nodes.map((x) => [x.id, x]));
  const out = new Map();
  for (const e of edges) (out.get(e.src) ?? out.set(e.src, []).get(e.src)).push(e.dst);
  const pick = (i) => `n${(i * 7919) % n}`;
  const action = (i) => `n${Math.floor(((i * 7919) % n) / 6) * 6}`;
  const prepared = new Map();
  const q = async (text, params = {}) => {
    if (!prepared.has(text)) prepared.set(text, await c.prepare(text));
    const r = await c.execute(prepared.get(text), params);
    return (await r.getAll()).map((row) => String(Object.values(row)[0]));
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
  c = null;
  db.close?.();
  db = null;
  await time("ColdOpen", n, 5, async () => {
    const d = new kuzu.Database(dbPath);
    const cc = new kuzu.Connection(d);
    const r = await cc.query("MATCH (n:Node) WHERE n.id = 'n6' RETURN n.name");
    if ((await r.getAll()).length !== 1) throw new Error("cold lookup");
    await d.close?.();
  });
  fs.rmSync(dir, { recursive: true, force: true });
}

const sizes = process.argv.slice(2).map(Number);
for (const n of sizes.length ? sizes : [10000, 100000]) await run(n);
