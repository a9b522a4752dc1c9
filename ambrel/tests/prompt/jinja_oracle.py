"""Renders chat templates with Python's jinja2, configured like the prompt formatter, for the
differential tests. Usage: jinja_oracle.py CASES.json OUT.json [REPEAT]

Each case is {"template": text, and either "context": {name: JSON} (values converted by the value
rules) or "formatter": {"messages", "tools", "tokens", "add_generation_prompt", "reasoning", "task",
"capabilities"} (the template context built as the formatter builds it)}. The output is a list of
{"ok": text} or {"error": text}. With REPEAT, each case is rendered that many times and the mean
time per render (the context built anew each time) in nanoseconds is reported as "ns".
"""
import json
import sys
import time

import jinja2
from jinja2.ext import loopcontrols


class RenderableText:
    def __init__(self, text):
        self._text = text

    def __getattr__(self, key):
        if key == "type":
            return "text"
        if key == "text":
            return self._text
        raise AttributeError(key)

    def __getitem__(self, key):
        if key in ("type", "text"):
            return getattr(self, key)
        raise KeyError(key)

    def __contains__(self, key):
        return key in ("type", "text")

    def __str__(self):
        return self._text


class RenderableMarker:
    def __init__(self, kind):
        self._kind = kind

    def __getattr__(self, key):
        if key == "type":
            return self._kind
        raise AttributeError(key)

    def __getitem__(self, key):
        if key == "type":
            return self._kind
        raise KeyError(key)

    def __contains__(self, key):
        return key == "type"

    def __str__(self):
        return "{}"


def to_value(v):
    if isinstance(v, list):
        return [to_value(e) for e in v]
    if isinstance(v, dict):
        t = v.get("type")
        if t == "text" and isinstance(v.get("text"), str):
            return RenderableText(v["text"])
        if t == "image":
            return RenderableMarker("image")
        if t == "capability":
            return RenderableMarker("capability")
        return v
    return v


def _default(o):
    if isinstance(o, (RenderableText, RenderableMarker)):
        return {}
    raise TypeError("not serializable")


def tojson(value, indent=None, **kwargs):
    for k in kwargs:
        if k != "ensure_ascii":
            raise TypeError("unexpected keyword argument " + k)
    if "ensure_ascii" in kwargs and not isinstance(kwargs["ensure_ascii"], bool):
        raise TypeError("ensure_ascii must be a boolean")
    if isinstance(indent, jinja2.Undefined):
        indent = None
    if indent is None:
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), default=_default)
    else:
        text = json.dumps(value, ensure_ascii=False, indent=indent, separators=(",", ": "), default=_default)
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").replace("'", "\\u0027")
    return jinja2.utils.markupsafe.Markup(text)


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def environment():
    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=False,
                             autoescape=False, extensions=[loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    return env


def role_map(role):
    m = {"role_end_tag": role["role_end_tag"], "role_name": role["role_name"],
         "role_start_tag": role["role_start_tag"]}
    if role.get("end_of_message") is not None:
        m["end_of_message"] = role["end_of_message"]
    return dict(sorted(m.items()))


def formatter_context(f):
    interactions = []
    for m in f["messages"]:
        entry = {"content": to_value(m["content"]) if "content" in m else None,
                 "role": m["role"] if isinstance(m.get("role"), str) else "user"}
        if "tool_calls" in m:
            calls = json.loads(json.dumps(m["tool_calls"]))
            if isinstance(calls, list):
                for c in calls:
                    if isinstance(c, dict) and isinstance(c.get("function"), dict):
                        a = c["function"].get("arguments")
                        if isinstance(a, str) and a:
                            c["function"]["arguments"] = json.loads(a)
            entry["tool_calls"] = to_value(calls)
        interactions.append(entry)
    t = f["tokens"]
    roles = {k: role_map(v) for k, v in sorted(t["roles"].items()) if v is not None}
    tools = f.get("tools")
    return {
        "interactions": interactions,
        "add_generation_prompt": f["add_generation_prompt"],
        "begin_of_text": t["begin_of_text"],
        "end_of_sequence": t["end_of_sequence"],
        "end_of_message": t["end_of_message"],
        "start_image_token": t.get("start_image_token"),
        "end_image_token": t.get("end_image_token"),
        "thinking_start_token": t.get("thinking_start_token"),
        "thinking_end_token": t.get("thinking_end_token"),
        "reasoning": f["reasoning"],
        "task": f.get("task"),
        "roles": roles,
        "tools": to_value(tools) if tools is not None else None,
        "capabilities": to_value(f.get("capabilities", {})),
    }


def main():
    with open(sys.argv[1], encoding="utf-8") as fh:
        cases = json.load(fh)
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    env = environment()
    results = []
    for case in cases:
        try:
            template = env.from_string(case["template"])
            if "formatter" in case:
                ctx = formatter_context(case["formatter"])
            else:
                ctx = {k: to_value(v) for k, v in case["context"].items()}
            out = template.render(**ctx)
            result = {"ok": out}
            if repeat:
                # Each timed render builds its context too, as the formatter does per render.
                start = time.perf_counter_ns()
                for _ in range(repeat):
                    if "formatter" in case:
                        ctx = formatter_context(case["formatter"])
                    else:
                        ctx = {k: to_value(v) for k, v in case["context"].items()}
                    template.render(**ctx)
                result["ns"] = (time.perf_counter_ns() - start) / repeat
            results.append(result)
        except Exception as e:  # every failure of the oracle is a result to compare
            results.append({"error": "%s: %s" % (type(e).__name__, e)})
    with open(sys.argv[2], "w", encoding="utf-8") as fh:
        json.dump(results, fh, ensure_ascii=False)


if __name__ == "__main__":
    main()
