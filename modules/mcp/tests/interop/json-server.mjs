// A streamable-HTTP MCP server built with the official TypeScript SDK that
// answers every POST with a plain JSON body (enableJsonResponse) instead of an
// event stream. It keeps one SDK transport per MCP session.
//
//   PORT=8123 node json-server.mjs      # serves http://127.0.0.1:8123/mcp
//
// Listens on the loopback interface only. Tools: echo {message}, add {a, b}.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const tools = [
  {
    name: "echo",
    description: "Echoes back the message\nSecond line of the description.",
    inputSchema: {
      type: "object",
      properties: { message: { type: "string" } },
      required: ["message"],
    },
  },
  {
    name: "add",
    description: "Adds two numbers",
    inputSchema: {
      type: "object",
      properties: { a: { type: "number" }, b: { type: "number" } },
      required: ["a", "b"],
    },
  },
];

function callTool(name, args) {
  if (name === "echo" && typeof args.message === "string") {
    return { content: [{ type: "text", text: `Echo: ${args.message}` }] };
  }
  if (name === "add" && typeof args.a === "number" && typeof args.b === "number") {
    return { content: [{ type: "text", text: String(args.a + args.b) }] };
  }
  return { content: [{ type: "text", text: `bad call of ${name}` }], isError: true };
}

function newMcpServer() {
  const server = new Server(
    { name: "vorel-interop-json", version: "1.0.0" },
    { capabilities: { tools: {} } },
  );
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request) =>
    callTool(request.params.name, request.params.arguments ?? {}),
  );
  return server;
}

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
      enableJsonResponse: true,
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
