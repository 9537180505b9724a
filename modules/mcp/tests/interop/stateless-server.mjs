// An MCP server built with the official TypeScript SDK v2
// (@modelcontextprotocol/server), which speaks the 2026-07-28 revision and,
// unless started with "strict", also serves clients that open with the
// 2025 "initialize" handshake.
//
//   node stateless-server.mjs stdio [strict]
//   PORT=8123 node stateless-server.mjs http [strict]   # http://127.0.0.1:8123/mcp
//
// Listens on the loopback interface only. Tools:
//   echo {message}       "Echo: <message>"
//   météo {city}         a non-ASCII name; "city" is annotated with
//                        x-mcp-header "City", so over HTTP the SDK requires an
//                        Mcp-Param-City header matching the argument
//   patient {}           asks for a second round (input_required with only a
//                        requestState) before it answers
import { createServer } from "node:http";
import { McpServer, createMcpHandler, fromJsonSchema, inputRequired } from "@modelcontextprotocol/server";
import { serveStdio } from "@modelcontextprotocol/server/stdio";

const strict = process.argv.includes("strict");

function text(t) {
  return { content: [{ type: "text", text: t }] };
}

function factory() {
  const server = new McpServer(
    { name: "vorel-interop-stateless", version: "1.0.0" },
    { capabilities: { tools: {} } },
  );
  server.registerTool(
    "echo",
    {
      description: "Echoes back the message",
      inputSchema: fromJsonSchema({
        type: "object",
        properties: { message: { type: "string" } },
        required: ["message"],
      }),
    },
    async ({ message }) => text(`Echo: ${message}`),
  );
  server.registerTool(
    "météo",
    {
      description: "Weather of a city",
      inputSchema: fromJsonSchema({
        type: "object",
        properties: { city: { type: "string", "x-mcp-header": "City" } },
        required: ["city"],
      }),
    },
    async ({ city }) => text(`Sunny in ${city}`),
  );
  server.registerTool(
    "patient",
    { description: "Answers on the second round", inputSchema: fromJsonSchema({ type: "object" }) },
    async (_args, ctx) => {
      const state = ctx.mcpReq.requestState?.();
      if (typeof state !== "string") return inputRequired({ requestState: "round-1" });
      return text(`Done after ${state}`);
    },
  );
  return server;
}

function serveHttp() {
  const handler = createMcpHandler(factory, { legacy: strict ? "reject" : "stateless" });
  const http = createServer(async (req, res) => {
    try {
      const chunks = [];
      for await (const chunk of req) chunks.push(chunk);
      const headers = new Headers();
      for (const [name, value] of Object.entries(req.headers)) {
        for (const v of Array.isArray(value) ? value : [value]) headers.append(name, v);
      }
      const hasBody = req.method !== "GET" && req.method !== "HEAD";
      const request = new Request(`http://127.0.0.1${req.url}`, {
        method: req.method,
        headers,
        body: hasBody ? Buffer.concat(chunks) : undefined,
      });
      const response = await handler.fetch(request);
      res.writeHead(response.status, Object.fromEntries(response.headers));
      if (response.body) for await (const chunk of response.body) res.write(chunk);
      res.end();
    } catch (err) {
      console.error(err);
      if (!res.headersSent) res.writeHead(500);
      res.end();
    }
  });
  http.listen(Number(process.env.PORT ?? 0), "127.0.0.1", () => {
    console.log(`listening on http://127.0.0.1:${http.address().port}/mcp`);
  });
}

if (process.argv[2] === "http") {
  serveHttp();
} else {
  serveStdio(factory, { legacy: strict ? "reject" : "serve" });
}
