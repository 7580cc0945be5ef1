// A test double of the command transport: an in-memory capsule registry and runtime state that answer the
// capsule commands with the backend's texts, plus any extra handlers a test adds. Answers go through a JSON
// round trip, as they would over the bridge.
import type { CapsuleMeta, CapsuleRegistry, CapsuleStatus } from "../../src/capsule/capsuleTypes";

export type Handler = (args: Record<string, any>) => unknown;

export interface FakeIpc {
  calls: Array<[string, Record<string, any>]>;
  registry: CapsuleRegistry;
  status: CapsuleStatus;
  /** Passphrase of each capsule file created so far, by path. */
  files: Map<string, string>;
  handlers: Record<string, Handler>;
  names(): string[];
}

let counter = 0;

export function capsuleEntry(name: string, path: string, extra: Partial<CapsuleMeta> = {}): CapsuleMeta {
  counter += 1;
  return {
    id: `00000000-0000-4000-8000-${String(counter).padStart(12, "0")}`,
    name,
    path,
    created_at: "2024-05-01T10:00:00+00:00",
    last_opened_at: "2024-05-01T10:00:00+00:00",
    color: null,
    description: null,
    is_default: false,
    ...extra,
  };
}

function findEntry(registry: CapsuleRegistry, id: string): CapsuleMeta {
  const entry = registry.capsules.find((capsule) => capsule.id === id);
  if (!entry) throw "Capsule not found";
  return entry;
}

export function installFakeIpc(
  setup: { capsules?: CapsuleMeta[]; activeId?: string | null; files?: Record<string, string> } = {},
): FakeIpc {
  const fake: FakeIpc = {
    calls: [],
    registry: {
      capsules: setup.capsules ?? [],
      active_capsule_id: setup.activeId ?? null,
      last_updated_at: "2024-05-01T10:00:00+00:00",
    },
    status: { is_open: false, path: null, opened_at: null },
    files: new Map(Object.entries(setup.files ?? {})),
    handlers: {},
    names: () => fake.calls.map(([name]) => name),
  };

  const open = (path: string): CapsuleStatus => {
    fake.status = { is_open: true, path: `/data/${path}`, opened_at: "2024-05-02T08:30:00Z" };
    return fake.status;
  };

  const builtin: Record<string, Handler> = {
    get_capsule_registry: () => fake.registry,
    get_capsule_status: () => fake.status,
    create_capsule: ({ path, passphrase }) => {
      if (passphrase === "") throw "Passphrase must not be empty";
      if (fake.files.has(path)) throw "Capsule file already exists";
      fake.files.set(path, passphrase);
      return open(path);
    },
    open_capsule: ({ path, passphrase }) => {
      if (!fake.files.has(path)) throw "meta read: No such file or directory (os error 2)";
      if (fake.files.get(path) !== passphrase) throw "Incorrect passphrase";
      return open(path);
    },
    create_capsule_entry: ({ name, path, description, color }) => {
      const entry = capsuleEntry(name.trim(), path.trim(), {
        description: description ?? null,
        color: color ?? null,
        is_default: fake.registry.capsules.length === 0,
      });
      fake.registry = {
        ...fake.registry,
        capsules: [...fake.registry.capsules, entry],
        active_capsule_id: entry.id,
      };
      return fake.registry;
    },
    set_active_capsule_entry: ({ capsuleId }) => {
      findEntry(fake.registry, capsuleId).last_opened_at = "2024-05-02T08:30:00+00:00";
      fake.registry = { ...fake.registry, active_capsule_id: capsuleId };
      return fake.registry;
    },
    rename_capsule_entry: ({ capsuleId, newName }) => {
      if (newName.trim() === "") throw "Capsule name must not be empty";
      findEntry(fake.registry, capsuleId).name = newName.trim();
      return fake.registry;
    },
    delete_capsule_entry: ({ capsuleId }) => {
      if (fake.registry.active_capsule_id === capsuleId) {
        throw "Open another capsule before removing the active capsule";
      }
      findEntry(fake.registry, capsuleId);
      fake.registry = {
        ...fake.registry,
        capsules: fake.registry.capsules.filter((capsule) => capsule.id !== capsuleId),
      };
      return fake.registry;
    },
  };

  window.__QUILLMARK_IPC__ = {
    async invoke(name: string, args: Record<string, unknown>) {
      const copy = JSON.parse(JSON.stringify(args)) as Record<string, any>;
      fake.calls.push([name, copy]);
      const handler = fake.handlers[name] ?? builtin[name];
      if (!handler) throw `Command ${name} not found`;
      const answer = await handler(copy);
      return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
    },
  };
  return fake;
}

export function removeFakeIpc(): void {
  delete window.__QUILLMARK_IPC__;
}
