"""A blog that speaks XML-RPC the way WordPress does for metaWeblog.newPost.

Usage: xmlrpc_blog.py RECORD_FILE USER PASSWORD
Prints its port, then serves /xmlrpc.php on 127.0.0.1 until killed. Each accepted post is
written to RECORD_FILE as JSON; a wrong account gets the fault WordPress gives.
"""
import json
import sys
from xmlrpc.client import Fault
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

record_file, user, password = sys.argv[1:4]


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/xmlrpc.php",)

    def log_message(self, *args):
        pass


def new_post(blog, given_user, given_password, post, publish):
    if (given_user, given_password) != (user, password):
        raise Fault(403, "Incorrect username or password.")
    with open(record_file, "w", encoding="utf-8") as f:
        json.dump({"blog": blog, "post": post, "publish": publish}, f, ensure_ascii=False)
    return "42"


server = SimpleXMLRPCServer(("127.0.0.1", 0), requestHandler=Handler, logRequests=False)
server.register_function(new_post, "metaWeblog.newPost")
print(server.server_address[1], flush=True)
server.serve_forever()
