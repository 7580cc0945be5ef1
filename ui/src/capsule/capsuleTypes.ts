// Records the capsule commands answer, with the backend's snake_case field names.

export interface CapsuleMeta {
  id: string;
  name: string;
  path: string;
  created_at: string;
  last_opened_at: string;
  color: string | null;
  description: string | null;
  is_default: boolean | null;
}

export interface CapsuleRegistry {
  capsules: CapsuleMeta[];
  active_capsule_id: string | null;
  last_updated_at: string;
}

export interface CapsuleStatus {
  is_open: boolean;
  path: string | null;
  opened_at: string | null;
}
