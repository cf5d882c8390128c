// tessary-serve as the end-to-end runs start and stop it: the first line it prints is its address.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

// Starts `program` with `args` (and `env`, this process's by default); resolves with the process
// and the first line it printed.
export function startServer(program, args, env = process.env) {
  return new Promise((resolve, reject) => {
    const server = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"], env });
    const timer = setTimeout(() => reject(new Error("the server printed no URL within 15 s")), 15000);
    server.once("exit", (code) => reject(new Error(`the server exited with ${code}`)));
    createInterface({ input: server.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve({ server, line: line.trim() });
    });
  });
}

// Stops a started server the way a user does (SIGINT) and waits for it to end.
export async function stopServer(server) {
  if (!server || server.exitCode !== null) return;
  const exited = new Promise((resolve) => server.once("exit", resolve));
  server.kill("SIGINT");
  await exited;
}
