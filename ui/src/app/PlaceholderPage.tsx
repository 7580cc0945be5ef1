import { Construction } from "lucide-react";
import EmptyState from "../components/EmptyState";

/** Stands in for a page whose subsystem has not landed yet, so its route and module already exist. */
export default function PlaceholderPage({ title }: { title: string }) {
  return (
    <div className="flex h-full min-h-[40vh] flex-col gap-4 p-4 sm:p-6">
      <h1 className="text-2xl font-semibold text-slate-900 dark:text-slate-100">{title}</h1>
      <div className="min-h-0 flex-1">
        <EmptyState icon={Construction} title={title} description="This page is not available yet." />
      </div>
    </div>
  );
}
