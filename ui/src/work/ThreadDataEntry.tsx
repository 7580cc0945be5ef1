// Adds a message of a chosen role to a manual thread: durable notes or pasted material.
import { useId, useState } from "react";
import Button from "../components/Button";

export interface ThreadDataEntryProps {
  isBusy: boolean;
  onAppend: (content: string, role: string) => Promise<unknown> | unknown;
}

export default function ThreadDataEntry({ isBusy, onAppend }: ThreadDataEntryProps) {
  const roleId = useId();
  const [role, setRole] = useState("user");
  const [text, setText] = useState("");
  const [adding, setAdding] = useState(false);
  const disabled = adding || isBusy;

  async function add() {
    const trimmed = text.trim();
    if (!trimmed || disabled) return;
    setAdding(true);
    try {
      await onAppend(trimmed, role);
      setText("");
    } catch {
      // The page shows the failure in its error box; the text stays for another try.
    } finally {
      setAdding(false);
    }
  }

  return (
    <div className="flex flex-col gap-2 border-t border-slate-200 pt-3 dark:border-slate-700">
      <div className="flex items-center gap-2">
        <label htmlFor={roleId} className="text-xs font-medium text-slate-600 dark:text-slate-300">
          Role
        </label>
        <select
          id={roleId}
          aria-label="Thread entry role"
          value={role}
          disabled={disabled}
          onChange={(event) => setRole(event.target.value)}
          className="rounded-lg border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
        >
          <option value="user">User</option>
          <option value="assistant">Assistant</option>
        </select>
      </div>
      <textarea
        aria-label="Add data to thread"
        placeholder="Add durable project/thread data..."
        value={text}
        disabled={disabled}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            void add();
          }
        }}
        className="h-20 w-full rounded-lg border border-slate-300 bg-white p-2 text-sm text-slate-900 placeholder:text-slate-500 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100"
      />
      <div className="flex justify-end">
        <Button disabled={disabled || text.trim() === ""} onClick={() => void add()}>
          {adding ? "Adding..." : "Add"}
        </Button>
      </div>
    </div>
  );
}
