// with-emulators.sh with ULMAREN_EMULATOR_DATA: an account made in one run of the emulators can sign in
// in the next (./scripts/run keeps the local accounts this way); without it, the next run starts empty.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const withEmulators = fileURLToPath(new URL("./with-emulators.sh", import.meta.url));
const dataDir = await mkdtemp(path.join(tmpdir(), "ulmaren-emulator-data-"));
after(() => rm(dataDir, { recursive: true, force: true }));

// Runs one Identity Toolkit call against a fresh start of the emulators and returns its answer. The
// call is made by a child process, so that it sees the address the script exports.
async function callInFreshEmulators(method, data) {
  const call = `
    const url = "http://" + process.env.ULMAREN_AUTH_EMULATOR + "/identitytoolkit.googleapis.com/v1/accounts:${method}?key=any";
    const body = JSON.stringify({ email: "kept@example.com", password: "kept-secret", returnSecureToken: true });
    const reply = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body });
    console.log(JSON.stringify({ status: reply.status, body: await reply.json() }));`;
  const env = { ...process.env };
  delete env.ULMAREN_EMULATOR_PORTS;
  if (data) env.ULMAREN_EMULATOR_DATA = data;
  else delete env.ULMAREN_EMULATOR_DATA;
  const { stdout } = await run(withEmulators, [process.execPath, "--input-type=module", "-e", call], {
    env,
    timeout: 120_000,
  });
  return JSON.parse(stdout.trim().split("\n").at(-1));
}

test("an account made in one run signs in at the next when the data folder is kept", { timeout: 300_000 }, async () => {
  const made = await callInFreshEmulators("signUp", dataDir);
  assert.equal(made.status, 200, JSON.stringify(made.body));

  const again = await callInFreshEmulators("signInWithPassword", dataDir);
  assert.equal(again.status, 200, JSON.stringify(again.body));
  assert.equal(again.body.localId, made.body.localId);

  const elsewhere = await callInFreshEmulators("signInWithPassword", undefined);
  assert.equal(elsewhere.status, 400);
  assert.match(elsewhere.body.error.message, /EMAIL_NOT_FOUND/);
});
