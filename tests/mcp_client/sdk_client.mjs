// Drives `brickwarden mcp` with the MCP TypeScript SDK client over stdio, the way an agent
// does, and prints what the test checks as one JSON object on standard output.
//   node sdk_client.mjs BINARY DATABASE OFFER_KEY
// Any message the client refuses (a malformed line, a result that fails the SDK's schemas)
// either rejects a request, which ends this script with an error, or reaches `onerror`,
// which is reported under "errors".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import Ajv from "ajv";

const [binary, database, offerKey] = process.argv.slice(2);
// An answer the client cannot match to its request would leave it waiting for a minute.
setTimeout(() => {
  console.error("no answer within 20 s");
  process.exit(3);
}, 20000).unref();
const errors = [];
const transport = new StdioClientTransport({ command: binary, args: ["mcp", "--db", database], stderr: "pipe" });
let serverStderr = "";
transport.stderr?.on("data", (chunk) => {
  serverStderr += chunk;
});
const client = new Client({ name: "brickwarden-sdk-test", version: "1.0.0" });
client.onerror = (error) => errors.push(String(error));

await client.connect(transport);
const serverInfo = client.getServerVersion();
const instructions = client.getInstructions();
await client.ping();
const { tools } = await client.listTools();

// Every input schema must compile, and a receipt handed back as the arguments of
// verify_receipt must pass that tool's schema, anchor included.
const ajv = new Ajv({ strict: false });
const schemaErrors = [];
for (const tool of tools) {
  try {
    ajv.compile(tool.inputSchema);
  } catch (error) {
    schemaErrors.push(`${tool.name}: ${error.message}`);
  }
}

const receipt = await client.callTool({ name: "price_receipt", arguments: { offer_key: offerKey } });
const verifySchema = tools.find((t) => t.name === "verify_receipt").inputSchema;
const validateVerify = ajv.compile(verifySchema);
const receiptPassesSchema = validateVerify(receipt.structuredContent ?? {});
const verified = await client.callTool({ name: "verify_receipt", arguments: receipt.structuredContent });
const refused = await client.callTool({ name: "buy", arguments: {} });

await client.close();
console.log(
  JSON.stringify({
    serverInfo,
    instructions,
    toolNames: tools.map((t) => t.name),
    schemaErrors,
    receipt: { isError: receipt.isError ?? false, text: receipt.content[0].text, structured: receipt.structuredContent },
    receiptPassesSchema,
    receiptSchemaErrors: validateVerify.errors ?? [],
    verified: { isError: verified.isError ?? false, structured: verified.structuredContent },
    refused: { isError: refused.isError ?? false, text: refused.content[0].text },
    errors,
    serverStderr,
  }),
);
