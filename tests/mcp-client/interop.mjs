// Drives `dovrel mcp` with the official MCP TypeScript SDK client, over
// stdio and over Streamable HTTP, and checks what an agent relies on: the
// tool list, remember then recall, and an unknown tool answered as an error
// result. Prints one "ok ..." line per check and exits 0 when all hold;
// otherwise prints the failure and exits 1.
//
//   DOVREL_BINARY=/path/to/dovrel KESTRIN_HOME=... node interop.mjs
import { spawn } from "node:child_process";
import { once } from "node:events";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const binary = process.env.DOVREL_BINARY;
if (!binary) throw new Error("DOVREL_BINARY is not set");

function check(condition, what, detail) {
  if (!condition) {
    throw new Error(`${what}${detail === undefined ? "" : `: ${JSON.stringify(detail)}`}`);
  }
  console.log(`ok ${what}`);
}

// The one text block every tool answers with.
function textOf(result) {
  if (result.content?.length !== 1 || result.content[0].type !== "text") {
    throw new Error(`not one text block: ${JSON.stringify(result)}`);
  }
  return result.content[0].text;
}

// Distinct facts per transport, so the second is not refused as a
// near-duplicate of the first.
const facts = {
  stdio: { title: "the staging certificate renews every ninety days", query: "staging certificate renews" },
  http: { title: "webhook payloads are signed with the release vault key", query: "webhook payloads signed" },
};

async function exercise(client, transport) {
  const { tools } = await client.listTools();
  check(tools.length === 44, `${transport}: 44 tools listed`, tools.length);
  const remember = tools.find((t) => t.name === "kestrin_remember");
  check(remember?.annotations?.openWorldHint === false, `${transport}: remember carries its hints`,
    remember);

  const { title, query } = facts[transport];
  const stored = await client.callTool({
    name: "kestrin_remember",
    arguments: { args: title, body: `stored over ${transport} by the interop test`, json: true },
  });
  check(stored.isError === false, `${transport}: remember succeeds`, stored);
  const id = JSON.parse(textOf(stored)).id;
  check(Number.isInteger(id), `${transport}: remember answers the new id`, id);

  const recalled = await client.callTool({
    name: "kestrin_recall",
    arguments: { args: query, json: true },
  });
  check(recalled.isError === false, `${transport}: recall succeeds`, recalled);
  const envelope = JSON.parse(textOf(recalled));
  check(envelope.matched === true, `${transport}: recall matched`, envelope);
  check(envelope.results.some((m) => m.id === id && m.title === title),
    `${transport}: recall finds the memory`, envelope.results);

  const unknown = await client.callTool({ name: "kestrin_no_such_tool", arguments: {} });
  check(unknown.isError === true && textOf(unknown) === "unknown tool: kestrin_no_such_tool",
    `${transport}: an unknown tool is an error result`, unknown);
}

async function overStdio() {
  const transport = new StdioClientTransport({
    command: binary,
    args: ["mcp"],
    env: { ...process.env },
    stderr: "inherit",
  });
  const client = new Client({ name: "dovrel-interop", version: "1.0.0" });
  await client.connect(transport);
  check(client.getServerVersion()?.name === "dovrel", "stdio: initialized", client.getServerVersion());
  await exercise(client, "stdio");
  await client.close();
}

// Starts `dovrel mcp --http 127.0.0.1:0` and reads the URL from its start line.
async function startHttpServer() {
  const child = spawn(binary, ["mcp", "--http", "127.0.0.1:0"], {
    env: { ...process.env },
    stdio: ["ignore", "inherit", "pipe"],
  });
  let seen = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line: ${seen}`)), 15000);
    child.stderr.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(/MCP on (http:\/\/\S+\/mcp) /);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`server exited with ${code}: ${seen}`)));
  });
  return { child, url };
}

async function overHttp() {
  const { child, url } = await startHttpServer();
  try {
    const transport = new StreamableHTTPClientTransport(new URL(url));
    const client = new Client({ name: "dovrel-interop", version: "1.0.0" });
    await client.connect(transport);
    check(typeof transport.sessionId === "string" && /^[0-9a-f]{32}$/.test(transport.sessionId),
      "http: a session id was issued", transport.sessionId);
    await exercise(client, "http");
    await transport.terminateSession();
    check(transport.sessionId === undefined, "http: the session was ended");
    await client.close();
  } finally {
    child.kill("SIGTERM");
    await once(child, "exit");
  }
}

// A hung exchange fails the run instead of holding the test suite.
setTimeout(() => {
  console.log("FAILED no answer within 120 s");
  process.exit(1);
}, 120_000).unref();

try {
  await overStdio();
  await overHttp();
  console.log("interop: all checks passed");
} catch (error) {
  console.log(`FAILED ${error.message}`);
  process.exit(1);
}
