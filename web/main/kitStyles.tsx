// The kit's styles for the first view of the main window, worked out at build
// time. The kit makes a component's styles the first time it renders one: for
// the home page that took some 300 ms of a cold page's script. The build
// renders the same components in the same provider and writes what the kit
// made into a style sheet that index.html links first, where the kit would
// have put them, with the kit's own record of which styles the sheet holds;
// the kit then skips making those. A component or theme the sheet lacks is
// made at run time as before.
import { renderToString } from "react-dom/server";
import { createCache, extractStyle, StyleProvider } from "@ant-design/cssinjs";
import { App as KitApp, Badge, Button, Carousel, Dropdown, Popover, Switch, Tooltip } from "antd";
import { MainTheme } from "./MainTheme";

// Every kit component the home page renders on its first view.
function HomeKitSample() {
  return (
    <MainTheme>
      <KitApp>
        <Badge dot>.</Badge>
        <Button>.</Button>
        <Carousel>
          <div>.</div>
        </Carousel>
        <Dropdown menu={{ items: [] }}>
          <span>.</span>
        </Dropdown>
        <Popover content=".">
          <span>.</span>
        </Popover>
        <Switch />
        <Tooltip title=".">
          <span>.</span>
        </Tooltip>
      </KitApp>
    </MainTheme>
  );
}

// The style sheet: the styles in the kit's order, then its record of them.
export function homeKitStyleSheet(): string {
  const cache = createCache();
  renderToString(
    <StyleProvider cache={cache}>
      <HomeKitSample />
    </StyleProvider>,
  );
  return extractStyle(cache, { plain: true });
}
