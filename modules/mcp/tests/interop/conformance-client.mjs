// vorel-mcp as the client under test of the MCP conformance suite
// (@modelcontextprotocol/conformance, `conformance client --command ...`).
//
// The suite starts a scenario server and runs this script with the server's
// URL as the last argument, and the protocol revision it asks for in
// MCP_CONFORMANCE_PROTOCOL_VERSION. The script does what a user of vorel-mcp
// would: it writes a one-server registry for that URL (pinning the revision
// when it is 2026-07-28, the only one the registry can pin that the suite
// asks for; older revisions keep vorel-mcp's own negotiation), runs `tools`,
// then `call`s tools that `tools` listed: the calls the suite suggests in
// MCP_CONFORMANCE_CONTEXT ("toolCalls", with their arguments) when it gives
// any, otherwise every tool listed, with its required arguments made from its
// schema alone. MCP_CONFORMANCE_SCENARIO is never read: every scenario gets
// the same client.
//
// Needs VOREL_MCP_BIN (the built binary). Exits with the status of `tools`;
// each call's output and status go to standard error for the suite's record.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const url = process.argv[process.argv.length - 1];
const bin = process.env.VOREL_MCP_BIN;
if (!bin || !url || !/^https?:\/\//.test(url)) {
  process.stderr.write('usage: VOREL_MCP_BIN=... conformance-client.mjs SERVER_URL\n');
  process.exit(2);
}

const server = { transport: 'http', endpoint: url };
if (process.env.MCP_CONFORMANCE_PROTOCOL_VERSION === '2026-07-28') {
  server.protocolVersion = '2026-07-28';
}
const dir = mkdtempSync(join(tmpdir(), 'vorel-conformance-'));
const registry = join(dir, 'servers.json');
writeFileSync(registry, JSON.stringify({ servers: { scenario: server } }), { mode: 0o600 });
const env = { ...process.env, VOREL_MCP_SERVERS: registry };

function vorel(args) {
  const run = spawnSync(bin, args, { env, encoding: 'utf8', timeout: 60000 });
  process.stderr.write(`$ vorel-mcp ${args.join(' ')}\n${run.stdout ?? ''}${run.stderr ?? ''}`);
  process.stderr.write(`(status ${run.status})\n`);
  return run;
}

// A value for one property of an input schema: its default, its first enum
// value, or a plain value of its type. A property without a type (a $ref,
// say: never followed) gets a string.
function valueFor(schema) {
  if (schema === null || typeof schema !== 'object') return 'value';
  if ('default' in schema) return schema.default;
  if (Array.isArray(schema.enum) && schema.enum.length > 0) return schema.enum[0];
  const type = Array.isArray(schema.type) ? schema.type[0] : schema.type;
  switch (type) {
    case 'integer':
    case 'number':
      return 1;
    case 'boolean':
      return true;
    case 'object':
      return {};
    case 'array':
      return [];
    case 'null':
      return null;
    default:
      return 'value';
  }
}

// The required arguments of a tool, and nothing else.
function argumentsFor(tool) {
  const schema = tool.inputSchema ?? {};
  const properties = schema.properties ?? {};
  const args = {};
  for (const name of Array.isArray(schema.required) ? schema.required : []) {
    args[name] = valueFor(properties[name]);
  }
  return args;
}

// The calls the suite suggests, when it suggests any.
function suggestedCalls() {
  try {
    const context = JSON.parse(process.env.MCP_CONFORMANCE_CONTEXT ?? '{}');
    return Array.isArray(context.toolCalls) ? context.toolCalls : [];
  } catch {
    return [];
  }
}

let status = 1;
try {
  const listed = vorel(['--json', 'tools', 'scenario']);
  status = listed.status ?? 1;
  if (status === 0) {
    const tools = JSON.parse(listed.stdout).tools.filter((tool) => typeof tool.name === 'string');
    const names = new Set(tools.map((tool) => tool.name));
    let calls = suggestedCalls().filter((call) => names.has(call.name));
    if (calls.length === 0) {
      calls = tools.map((tool) => ({ name: tool.name, arguments: argumentsFor(tool) }));
    }
    for (const call of calls) {
      vorel(['call', 'scenario', call.name, JSON.stringify(call.arguments ?? {})]);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exit(status);
