"""script/demo - the modules of the tools that read, print and check the builds of the program.

The flow is one way: a build tree (build_tree) and the readers of its programs
(symbols, table_reader, class_reader, reading; each reading kept by keeping,
each command run by runner), then the class model and its queries (model,
builds) and the join of a run's calls onto it (calls), then the printers
(print_text, print_dot, print_page, print_calls, prose; print_explain, the page
of a learner's own program, from the same ones), then script/readme's
markers, its builds and its all-or-nothing writer (markers, readme_build,
writer, stopping, readme). The commands are thin shells over them:
script/facts.py, script/readme and script/trace_report.py. No module imports
gdb: what runs inside gdb is script/classes_gdb.py and script/trace.py.
"""
