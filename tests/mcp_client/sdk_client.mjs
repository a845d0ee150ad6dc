// Drives `brickwarden mcp` with the MCP TypeScript SDK client over stdio, the way an agent
// does, and prints what the test checks as one JSON object on standard output.
//   node sdk_client.mjs BINARY DATABASE OFFER_KEY DECLARED_OFFER_JSON
// A second connection, started with --allow-write, saves the declared offer and asks for its
// receipt, which it hands back to verify_receipt.
// Any message the client refuses (a malformed line, a result that fails the SDK's schemas)
// either rejects a request, which ends this script with an error, or reaches `onerror`,
// which is reported under "errors".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import Ajv from "ajv";

const [binary, database, offerKey, declaredOffer] = process.argv.slice(2);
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

const writer = new Client({ name: "brickwarden-sdk-test-writer", version: "1.0.0" });
writer.onerror = (error) => errors.push(String(error));
const writeTransport = new StdioClientTransport({
  command: binary,
  args: ["mcp", "--db", database, "--allow-write"],
  stderr: "pipe",
});
writeTransport.stderr?.on("data", (chunk) => {
  serverStderr += chunk;
});
await writer.connect(writeTransport);
const writeTools = (await writer.listTools()).tools;
const offerArguments = JSON.parse(declaredOffer);
const saveOfferSchema = writeTools.find((t) => t.name === "save_offer").inputSchema;
const offerPassesSchema = ajv.compile(saveOfferSchema)(offerArguments);
const saved = await writer.callTool({ name: "save_offer", arguments: offerArguments });
const savedReceipt = await writer.callTool({
  name: "price_receipt",
  arguments: { offer_key: saved.structuredContent?.offer_key ?? "" },
});
const savedVerified = await writer.callTool({ name: "verify_receipt", arguments: savedReceipt.structuredContent });
await writer.close();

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
    write: {
      toolNames: writeTools.map((t) => t.name),
      offerPassesSchema,
      saved: { isError: saved.isError ?? false, text: saved.content[0].text, structured: saved.structuredContent },
      receipt: { isError: savedReceipt.isError ?? false, structured: savedReceipt.structuredContent },
      verified: { isError: savedVerified.isError ?? false, structured: savedVerified.structuredContent },
    },
    errors,
    serverStderr,
  }),
);
