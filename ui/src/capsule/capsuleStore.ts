import { createStore, useStore } from "../lib/createStore";
import { failureText } from "../lib/failureText";
import {
  createCapsuleEntry,
  createCapsuleFile,
  deleteCapsuleEntry,
  getCapsuleRegistry,
  getCapsuleStatus,
  openCapsule,
  renameCapsuleEntry,
  setActiveCapsuleEntry,
} from "./capsuleCommands";
import { ACTIVE_CAPSULE_NOT_REMOVABLE, newCapsuleProblem } from "./capsuleChecks";
import type { CapsuleMeta, CapsuleStatus } from "./capsuleTypes";

export interface CapsuleStoreState {
  capsules: CapsuleMeta[];
  /** The entry unlocked in this run of the page; null until one is opened. */
  activeCapsuleId: string | null;
  runtimeStatus: CapsuleStatus | null;
  initialized: boolean;
  loading: boolean;
  error: string | null;
}

export interface CapsuleStoreActions {
  /** Reads registry and status together; never rejects (a failure lands in `error`). */
  loadRegistry(): Promise<void>;
  createCapsule(
    name: string,
    path: string,
    passphrase: string,
    description?: string,
    color?: string,
  ): Promise<void>;
  setActiveCapsule(capsuleId: string, passphrase: string): Promise<void>;
  renameCapsule(capsuleId: string, newName: string): Promise<void>;
  deleteCapsule(capsuleId: string, deleteFile: boolean): Promise<void>;
}

export type CapsuleStoreSnapshot = CapsuleStoreState & CapsuleStoreActions;

export interface CapsuleStore {
  getState(): CapsuleStoreSnapshot;
  subscribe(listener: () => void): () => void;
}

export const INITIAL_CAPSULE_STATE: CapsuleStoreState = {
  capsules: [],
  activeCapsuleId: null,
  runtimeStatus: null,
  initialized: false,
  loading: false,
  error: null,
};

/** A fresh store; the page uses the one `capsuleStore`, tests make their own. */
export function createCapsuleStore(): CapsuleStore {
  // The actions below run only after the store exists; they read its current state through `state()`.
  const set = (patch: Partial<CapsuleStoreState>) => store.setState(patch);
  const state = () => store.getState();

  // Records the failure and rejects with an error carrying the same text, so
  // the rejection's bare message equals `error` (backend texts unchanged).
  const fail = (failure: unknown, patch: Partial<CapsuleStoreState> = {}): never => {
    const text = failureText(failure, { messageOnly: true });
    set({ ...patch, error: text });
    throw new Error(text);
  };

  const actions: CapsuleStoreActions = {
    async loadRegistry() {
      set({ loading: true, error: null });
      try {
        const [registry, status] = await Promise.all([getCapsuleRegistry(), getCapsuleStatus()]);
        set({
          capsules: registry.capsules,
          activeCapsuleId: status.is_open ? registry.active_capsule_id : null,
          runtimeStatus: status,
          initialized: true,
          loading: false,
        });
      } catch (failure) {
        set({ loading: false, initialized: true, error: failureText(failure, { messageOnly: true }) });
      }
    },

    async createCapsule(name, path, passphrase, description, color) {
      const trimmedName = name.trim();
      const trimmedPath = path.trim();
      const problem = newCapsuleProblem(trimmedName, trimmedPath, state().capsules);
      if (problem !== null) fail(problem);

      set({ loading: true, error: null });
      try {
        const status = await createCapsuleFile(trimmedPath, passphrase);
        const registry = await createCapsuleEntry({
          name: trimmedName,
          path: trimmedPath,
          description,
          color,
        });
        set({
          capsules: registry.capsules,
          activeCapsuleId: registry.active_capsule_id,
          runtimeStatus: status,
          loading: false,
        });
      } catch (failure) {
        fail(failure, { loading: false });
      }
    },

    async setActiveCapsule(capsuleId, passphrase) {
      const entry = state().capsules.find((capsule) => capsule.id === capsuleId);
      if (!entry) return;

      set({ loading: true, error: null });
      try {
        const status = await openCapsule(entry.path, passphrase);
        const registry = await setActiveCapsuleEntry(capsuleId);
        set({
          capsules: registry.capsules,
          activeCapsuleId: registry.active_capsule_id,
          runtimeStatus: status,
          loading: false,
        });
      } catch (failure) {
        fail(failure, { loading: false });
      }
    },

    async renameCapsule(capsuleId, newName) {
      set({ loading: true, error: null });
      try {
        const registry = await renameCapsuleEntry(capsuleId, newName);
        set({ capsules: registry.capsules, loading: false });
      } catch (failure) {
        fail(failure, { loading: false });
      }
    },

    async deleteCapsule(capsuleId, deleteFile) {
      if (capsuleId === state().activeCapsuleId) fail(ACTIVE_CAPSULE_NOT_REMOVABLE);

      set({ loading: true, error: null });
      try {
        const registry = await deleteCapsuleEntry(capsuleId, deleteFile);
        set({ capsules: registry.capsules, loading: false });
      } catch (failure) {
        fail(failure, { loading: false });
      }
    },
  };

  const store = createStore<CapsuleStoreSnapshot>({ ...INITIAL_CAPSULE_STATE, ...actions });
  return { getState: store.getState, subscribe: store.subscribe };
}

/** The page's one capsule store. */
export const capsuleStore = createCapsuleStore();

/** Reads the page's capsule store and re-renders when it changes. */
export function useCapsuleStore(): CapsuleStoreSnapshot;
export function useCapsuleStore<T>(select: (state: CapsuleStoreSnapshot) => T): T;
export function useCapsuleStore<T>(select?: (state: CapsuleStoreSnapshot) => T) {
  const state = useStore(capsuleStore);
  return select ? select(state) : state;
}
