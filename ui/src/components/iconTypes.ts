import type { ComponentType } from "react";

/** An icon component as the shared components draw it (lucide icons fit). */
export type IconComponent = ComponentType<{ className?: string; "aria-hidden"?: boolean | "true" | "false" }>;
