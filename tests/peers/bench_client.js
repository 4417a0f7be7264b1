// The SDK's own client doing what the benchmark measures for ours: starts the
// server given after the count, then makes that many "tools/call" round trips
// of "echo" one after another and prints the milliseconds they took.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [count, command, ...args] = process.argv.slice(2);
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command, args, stderr: "ignore" }));
const start = process.hrtime.bigint();
for (let i = 0; i < Number(count); i++) {
  const result = await client.callTool({ name: "echo", arguments: { message: `hello ${i}` } });
  if (result.content[0].text !== `Echo: hello ${i}`) throw new Error("wrong answer");
}
const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
console.log(elapsed.toFixed(3));
await client.close();
