import { BrowserRouter } from "react-router-dom";
import AppRoutes from "./AppRoutes";

/** The router on the web view's history (real paths, no fragments) around the gate and routes. */
export default function App() {
  return (
    <BrowserRouter>
      <AppRoutes />
    </BrowserRouter>
  );
}
