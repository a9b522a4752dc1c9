# Writes a flat scene through the core's MCP server, like the canvas's render bench: N nodes of five
# kinds, none under a category, each with an edge from the node before it.
import http.client, json, sys
port, total = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port)
rid = 0
def call(name, args):
    global rid
    rid += 1
    body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": "tools/call", "params": {"name": name, "arguments": args}})
    conn.request("POST", "/kivo/mcp", body, {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"})
    r = conn.getresponse(); text = r.read().decode()
    if r.status != 200 or '"isError":true' in text: sys.exit(f"{name} {args}: {r.status} {text[:300]}")
kinds = ["action", "entity", "event", "condition", "concept"]
edges = ["about", "needs", "makes", "for", "impacts"]
for i in range(total):
    call("kivo_create", {"entity_type": kinds[i % 5], "data": {"id": f"n{i}", "name": f"Node {i}"}})
    if i: call("kivo_add_edge", {"from_id": f"n{i-1}", "to_id": f"n{i}", "edge_type": edges[i % 5]})
print("written", total, "nodes", total - 1, "edges")
