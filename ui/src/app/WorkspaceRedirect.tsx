import { Navigate, useParams } from "react-router-dom";

/** Old Lab addresses under /workspace move to /lab, replacing the history entry; query and fragment are dropped. */
export default function WorkspaceRedirect() {
  const { projectId, threadId } = useParams();
  const segments = ["/lab", projectId, threadId].filter((segment): segment is string => segment !== undefined);
  const target = segments.map((segment, index) => (index === 0 ? segment : encodeURIComponent(segment))).join("/");
  return <Navigate to={target} replace />;
}
