// Records the capsule commands answer, with the backend's snake_case field names.

// Generated from the backend's records.
export type { CapsuleMeta, CapsuleRegistry, CapsuleStatus } from "../types/backendRecords";
