// A streamable-HTTP MCP server built with the official TypeScript SDK that
// answers POSTs with event streams (the SDK's default) and, in the middle of a
// tool call, sends requests of its own to the client on that call's stream.
// It keeps one SDK transport per MCP session (http-host.mjs).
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
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { serveMcp } from "./http-host.mjs";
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

serveMcp(newMcpServer);
