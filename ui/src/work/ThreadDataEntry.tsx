// Adds a message of a chosen role to a manual thread: durable notes or pasted material.
import { useId, useState } from "react";
import Button from "../components/Button";
import { TextArea } from "../components/fields";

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
      <TextArea
        ariaLabel="Add data to thread"
        placeholder="Add durable project/thread data..."
        value={text}
        disabled={disabled}
        sizeClassName="h-20"
        onChange={setText}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            void add();
          }
        }}
      />
      <div className="flex justify-end">
        <Button disabled={disabled || text.trim() === ""} onClick={() => void add()}>
          {adding ? "Adding..." : "Add"}
        </Button>
      </div>
    </div>
  );
}
