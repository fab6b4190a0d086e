// The page's elements as the panel makes them: a tag with its properties and children, and a
// button named by the action it does (``data-action``, the handle tests and scripts use).

export function element(tag, props = {}, ...children) {
  const made = Object.assign(document.createElement(tag), props);
  made.append(...children);
  return made;
}

export function button(text, action, data = {}) {
  const made = element("button", { type: "button", textContent: text });
  made.dataset.action = action;
  Object.assign(made.dataset, data);
  return made;
}
