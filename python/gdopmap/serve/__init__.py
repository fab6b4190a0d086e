"""The planner in the browser: ``gdopmap serve SCENARIO.toml``.

A local server shows a scenario's map on a page that redraws while a station, the
reference or a satellite's slot is dragged, or a field of the system is edited. The page
and its script ship in the package; the server listens on 127.0.0.1 only and answers only
requests carrying the token of the address it prints. ``app.Server`` runs it, in the
foreground or in a thread; ``session.Session`` is the scenario being edited. Needs
``pip install 'gdopmap[serve]'``.
"""
