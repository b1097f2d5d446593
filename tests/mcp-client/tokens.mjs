// Drives `dovrel mcp --http --tokens FILE` with the official MCP TypeScript
// SDK client: one server, several tokens, two projects. Checks that every
// tool of the catalogue is refused across a token's boundary and served
// within it, that a read-only token is refused every writing tool and
// served every reading one, that an edit of the token file takes effect
// without a restart, that an edit that does not parse keeps the old table,
// and that no token ever reaches the server's log. Prints one "ok ..." line
// per check and exits 0 when all hold; otherwise prints the failure and
// exits 1.
//
//   DOVREL_BINARY=... KESTRIN_HOME=... PROJECT_DIR=... TOKEN_FILE=... \
//   TOKEN_ALPHA=... TOKEN_BETA=... TOKEN_READER=... node tokens.mjs
//
// TOKEN_FILE must already grant TOKEN_ALPHA the project alpha, TOKEN_BETA
// beta, and TOKEN_READER alpha read-only (the test writes it, 0600).
import { spawn } from "node:child_process";
import { once } from "node:events";
import { renameSync, writeFileSync } from "node:fs";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const env = process.env;
for (const name of ["DOVREL_BINARY", "PROJECT_DIR", "TOKEN_FILE", "TOKEN_ALPHA", "TOKEN_BETA",
  "TOKEN_READER"]) {
  if (!env[name]) throw new Error(`${name} is not set`);
}
const tokens = { alpha: env.TOKEN_ALPHA, beta: env.TOKEN_BETA, reader: env.TOKEN_READER };
const kAccessDenied = -32001;

function check(condition, what, detail) {
  if (!condition) {
    throw new Error(`${what}${detail === undefined ? "" : `: ${JSON.stringify(detail)}`}`);
  }
  console.log(`ok ${what}`);
}

function textOf(result) {
  if (result.content?.length !== 1 || result.content[0].type !== "text") {
    throw new Error(`not one text block: ${JSON.stringify(result)}`);
  }
  return result.content[0].text;
}

// The server, with its standard error kept for the checks on its log.
async function startServer() {
  const child = spawn(env.DOVREL_BINARY, ["mcp", "--http", "127.0.0.1:0", "--tokens",
    env.TOKEN_FILE], {
    cwd: env.PROJECT_DIR,
    env: { ...env },
    stdio: ["ignore", "inherit", "pipe"],
  });
  const server = { child, log: "" };
  child.stderr.on("data", (chunk) => { server.log += chunk; });
  server.url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line: ${server.log}`)), 15000);
    const look = () => {
      const match = server.log.match(/MCP on (http:\/\/\S+\/mcp) /);
      if (match && server.log.includes("tokens from ")) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stderr.on("data", look);
    child.on("exit", (code) => reject(new Error(`server exited with ${code}: ${server.log}`)));
  });
  return server;
}

async function connect(url, token, headers = {}) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}`, ...headers } },
  });
  const client = new Client({ name: "dovrel-tokens", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

// The call's result, or { refused: message } when the server answered with
// the JSON-RPC error of a call its token does not permit.
async function call(client, name, args) {
  try {
    return await client.callTool({ name, arguments: args });
  } catch (error) {
    if (error.code === kAccessDenied) return { refused: error.message };
    throw error;
  }
}

function refusedFor(result, project) {
  return result.refused?.endsWith(`this token does not reach the project "${project}"`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Calls until the server's log holds `needle` (it looks at the token file
// at most once a second, when a request comes), for at most 10 s.
async function callUntilLogged(server, needle, probe) {
  const from = server.log.length;
  for (let i = 0; i < 100; ++i) {
    await probe();
    if (server.log.indexOf(needle, from) >= 0) return;
    await sleep(100);
  }
  throw new Error(`the server never logged ${JSON.stringify(needle)}: ${server.log}`);
}

// Replaces the token file as an editor saving it would, keeping it private.
function rewriteTokenFile(text) {
  const next = `${env.TOKEN_FILE}.next`;
  writeFileSync(next, text, { mode: 0o600 });
  renameSync(next, env.TOKEN_FILE);
}

async function boundaries(server) {
  const alpha = await connect(server.url, tokens.alpha);
  const beta = await connect(server.url, tokens.beta);
  const { tools } = await alpha.listTools();
  check(tools.length === 44, "44 tools listed to a bound token", tools.length);

  // Beta's own memory, which alpha's token must not be able to touch.
  const stored = await call(beta, "kestrin_remember", {
    _project: "beta", args: "beta deploys from the blue cluster", body: "beta's own", json: true,
  });
  check(stored.isError === false, "beta stores a memory in beta", stored);
  const betaId = JSON.parse(textOf(stored)).id;

  for (const tool of tools) {
    const across = await call(alpha, tool.name, { _project: "beta" });
    check(refusedFor(across, "beta"), `${tool.name}: refused across the boundary`, across);
    const within = await call(alpha, tool.name, { _project: "alpha" });
    check(within.refused === undefined && Array.isArray(within.content),
      `${tool.name}: served within the boundary`, within);
  }
  // Writes aimed at beta's memory, each refused before it runs.
  const attempts = [
    ["kestrin_forget", { args: String(betaId) }],
    ["kestrin_update", { args: String(betaId), body: "overwritten" }],
    ["kestrin_remember", { args: "alpha was here", body: "x" }],
    ["kestrin_relabel", { args: "alpha", apply: true }],
  ];
  for (const [name, args] of attempts) {
    const refused = await call(alpha, name, { ...args, _project: "beta" });
    check(refusedFor(refused, "beta"), `${name} on beta's memory refused`, refused);
  }
  // The header and the server's default name the project as _project does.
  const byHeader = await connect(server.url, tokens.alpha, { "X-Kestrin-Project": "beta" });
  check(refusedFor(await call(byHeader, "kestrin_recall", { args: "blue" }), "beta"),
    "a project named by X-Kestrin-Project is refused across the boundary");
  check(!(await call(byHeader, "kestrin_recall", { args: "blue", _project: "alpha" })).refused,
    "_project within the boundary overrides the header");
  await byHeader.close();
  check(refusedFor(await call(alpha, "kestrin_stats", {}), "proj"),
    "the server's default project is refused when the token does not reach it");

  const after = await call(beta, "kestrin_get", { _project: "beta", args: String(betaId),
    json: true });
  const memory = JSON.parse(textOf(after));
  check(memory.title === "beta deploys from the blue cluster" && memory.body === "beta's own",
    "beta's memory is untouched", memory);
  const count = await call(beta, "kestrin_recall", { _project: "beta", args: "alpha was here",
    json: true });
  check(JSON.parse(textOf(count)).matched === false, "nothing was written into beta", count);
  await alpha.close();
  await beta.close();
}

async function readOnly(server) {
  const reader = await connect(server.url, tokens.reader);
  const { tools } = await reader.listTools();
  let writing = 0;
  for (const tool of tools) {
    const result = await call(reader, tool.name, { _project: "alpha" });
    if (tool.annotations.readOnlyHint) {
      check(result.refused === undefined && Array.isArray(result.content),
        `${tool.name}: served to the read-only token`, result);
    } else {
      ++writing;
      check(result.refused?.endsWith(`this token is read-only, and ${tool.name} can write`),
        `${tool.name}: refused to the read-only token`, result);
    }
  }
  check(writing > 0 && writing < tools.length, "the catalogue has tools of both kinds", writing);
  check(refusedFor(await call(reader, "kestrin_recall", { _project: "beta" }), "beta"),
    "the read-only token is refused across its boundary too");
  await reader.close();
}

async function edits(server) {
  const alpha = await connect(server.url, tokens.alpha);
  // Alpha's token now reaches beta too, and the reader's line is gone.
  rewriteTokenFile(`# edited while serving\n${tokens.alpha} alpha,beta\n${tokens.beta} beta\n`);
  await callUntilLogged(server, "re-read: 2 tokens for 2 projects",
    () => call(alpha, "kestrin_stats", { _project: "alpha" }));
  check(!(await call(alpha, "kestrin_stats", { _project: "beta" })).refused,
    "an edit takes effect without a restart");
  let revoked;
  try {
    revoked = await connect(server.url, tokens.reader);
  } catch (error) {
    revoked = error;
  }
  check(revoked instanceof Error && (revoked.code === 401 || /unauthorized/.test(revoked.message)),
    "a token removed by an edit is refused", String(revoked));

  // An edit that does not parse (beta's token cut short) is not used.
  rewriteTokenFile(`${tokens.alpha} alpha\n${tokens.beta.slice(0, 20)} beta\n`);
  await callUntilLogged(server, "line 2: the token is 20 characters long",
    () => call(alpha, "kestrin_stats", { _project: "alpha" }));
  check(server.log.includes("the change is not used, the previous tokens stay in force"),
    "a malformed edit is logged", server.log);
  check(!(await call(alpha, "kestrin_stats", { _project: "beta" })).refused,
    "a malformed edit keeps the old table");
  const beta = await connect(server.url, tokens.beta);
  check(!(await call(beta, "kestrin_stats", { _project: "beta" })).refused,
    "a token of the old table still serves after a malformed edit");
  await beta.close();
  await alpha.close();
}

setTimeout(() => {
  console.log("FAILED no answer within 300 s");
  process.exit(1);
}, 300_000).unref();

let server;
try {
  server = await startServer();
  check(/tokens from \S+: 3 tokens \(1 read-only\) for 2 projects/.test(server.log),
    "the start line counts tokens and projects", server.log);
  await boundaries(server);
  await readOnly(server);
  await edits(server);
  for (const [name, token] of Object.entries(tokens)) {
    check(!server.log.includes(token) && !server.log.includes(token.slice(0, 16)),
      `the ${name} token never reaches the log`);
  }
  console.log("tokens: all checks passed");
} catch (error) {
  console.log(`FAILED ${error.message}`);
  if (server) console.log(`server log:\n${server.log}`);
  process.exitCode = 1;
} finally {
  if (server) {
    server.child.kill("SIGTERM");
    await once(server.child, "exit");
  }
}
