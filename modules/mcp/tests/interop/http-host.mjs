// The HTTP host the streamable-HTTP interop servers share: one SDK transport
// per MCP session, created by the initializing POST and found again by its
// Mcp-Session-Id; an unknown session id gets 404 with a JSON-RPC error; only
// /mcp is served, on the loopback interface, on PORT (0: any free port). Once
// listening it prints "listening on http://127.0.0.1:PORT/mcp".
//
//   serveMcp(newMcpServer, { enableJsonResponse: true });
//
// `newMcpServer()` makes the SDK Server for one session; `options` go to each
// StreamableHTTPServerTransport as they are.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

export function serveMcp(newMcpServer, options = {}) {
  const sessions = new Map(); // mcp-session-id -> transport

  async function handle(req, res) {
    if (new URL(req.url, "http://127.0.0.1").pathname !== "/mcp") {
      res.writeHead(404).end();
      return;
    }
    const id = req.headers["mcp-session-id"];
    let transport = id === undefined ? undefined : sessions.get(id);
    if (transport === undefined) {
      if (id !== undefined) {
        res.writeHead(404, { "content-type": "application/json" });
        res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null }));
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        ...options,
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      transport.onclose = () => sessions.delete(transport.sessionId);
      await newMcpServer().connect(transport);
    }
    await transport.handleRequest(req, res);
  }

  const port = Number(process.env.PORT ?? 0);
  const http = createServer((req, res) => {
    handle(req, res).catch((err) => {
      console.error(err);
      if (!res.headersSent) res.writeHead(500).end();
    });
  });
  http.listen(port, "127.0.0.1", () => {
    console.log(`listening on http://127.0.0.1:${http.address().port}/mcp`);
  });
}
