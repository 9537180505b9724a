// A streamable-HTTP MCP server built with the official TypeScript SDK that
// answers every POST with a plain JSON body (enableJsonResponse) instead of an
// event stream. It keeps one SDK transport per MCP session (http-host.mjs).
//
//   PORT=8123 node json-server.mjs      # serves http://127.0.0.1:8123/mcp
//
// Listens on the loopback interface only. Tools: echo {message}, add {a, b}.
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { serveMcp } from "./http-host.mjs";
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

serveMcp(newMcpServer, { enableJsonResponse: true });
