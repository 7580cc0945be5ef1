// The page's first reads, sent while its own code is still on its way: the key restore's (the credential store's
// status and, when the store is available, the key of each built-in provider) and the start-up gate's (the
// capsule registry and the capsule status). Each answer is handed to the page's first call of the same command
// with the same arguments (src/app/earlyReads.ts), so none of them is sent twice.
(() => {
  const bridge = globalThis.__QUILLMARK_IPC__;
  if (!bridge) return;
  // The built-in providers of src/app/providers.ts, in its order; a unit test holds the two lists together.
  const PROVIDER_IDS = ["local-ollama", "openai-compatible", "anthropic-claude", "xai-grok", "openai", "lm-studio", "llama-cpp", "vllm", "open-webui"];
  const answers = {};
  const send = (name, args) => {
    const answer = bridge.invoke(name, args);
    // A rejection is the taker's to handle; one nobody takes is no page error.
    answer.catch(() => undefined);
    answers[`${name} ${JSON.stringify(args)}`] = answer;
    return answer;
  };
  globalThis.__QUILLMARK_EARLY_READS__ = answers;
  send("get_credential_store_status", {}).then(
    (status) => {
      if (status?.available !== true) return;
      for (const providerId of PROVIDER_IDS) send("get_provider_credential", { providerId });
    },
    () => undefined,
  );
  send("get_capsule_registry", {});
  send("get_capsule_status", {});
})();
