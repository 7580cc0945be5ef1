import type { ReactNode } from "react";

export type BannerTone = "error" | "warning" | "success" | "info";

export interface StatusBannerProps {
  tone?: BannerTone;
  children?: ReactNode;
  className?: string;
}

const TONE_CLASSES: Record<BannerTone, string> = {
  error: "border-red-300 bg-red-50 text-red-800 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200",
  warning: "border-amber-300 bg-amber-50 text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200",
  success: "border-green-300 bg-green-50 text-green-800 dark:border-green-800 dark:bg-green-950/40 dark:text-green-200",
  info: "border-blue-300 bg-blue-50 text-blue-800 dark:border-blue-800 dark:bg-blue-950/40 dark:text-blue-200",
};

export default function StatusBanner({ tone = "info", children, className = "" }: StatusBannerProps) {
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      className={`rounded-lg border px-3 py-2 text-sm ${TONE_CLASSES[tone] ?? TONE_CLASSES.info} ${className}`.trim()}
    >
      {children}
    </div>
  );
}
