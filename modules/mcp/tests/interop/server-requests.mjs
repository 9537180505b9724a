// A streamable-HTTP MCP server built with the official TypeScript SDK that
// answers POSTs with event streams (the SDK's default) and, in the middle of a
// tool call, sends requests of its own to the client on that call's stream.
// It keeps one SDK transport per MCP session.
//
//   PORT=8123 node server-requests.mjs      # serves http://127.0.0.1:8123/mcp
//
// Listens on the loopback interface only. One tool, "ask-client" (no
// arguments): it sends the client a "ping" request, then a
// "sampling/createMessage" request, each after the previous one was answered
// or timed out, and returns one text block that says what each got back:
//
//   ping=ok sampling=-32601
//
// "ok" is a result; a number is the error code of an error reply, or the SDK's
// own code when no reply came: -32001 after REQUEST_TIMEOUT_MS (2000 by
// default, environment variable of the same name), -32000 when the session
// closed first.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  CreateMessageResultSchema,
  EmptyResultSchema,
  ListToolsRequestSchema,
} from "@modelcontextprotocol/sdk/types.js";

const requestTimeoutMs = Number(process.env.REQUEST_TIMEOUT_MS ?? 2000);

const tools = [
  {
    name: "ask-client",
    description: "Sends ping and sampling/createMessage to the client and says what came back",
    inputSchema: { type: "object", properties: {} },
  },
];

// What one request to the client got back: "ok" or an error code.
async function outcome(extra, request, schema) {
  try {
    await extra.sendRequest(request, schema, { timeout: requestTimeoutMs });
    return "ok";
  } catch (err) {
    return typeof err?.code === "number" ? String(err.code) : `error(${err?.message ?? err})`;
  }
}

async function askClient(extra) {
  const ping = await outcome(extra, { method: "ping" }, EmptyResultSchema);
  const sampling = await outcome(
    extra,
    {
      method: "sampling/createMessage",
      params: {
        messages: [{ role: "user", content: { type: "text", text: "Say hello." } }],
        maxTokens: 16,
      },
    },
    CreateMessageResultSchema,
  );
  return { content: [{ type: "text", text: `ping=${ping} sampling=${sampling}` }] };
}

function newMcpServer() {
  const server = new Server(
    { name: "vorel-interop-server-requests", version: "1.0.0" },
    { capabilities: { tools: {} } },
  );
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    if (request.params.name === "ask-client") return askClient(extra);
    return { content: [{ type: "text", text: `no tool ${request.params.name}` }], isError: true };
  });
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
